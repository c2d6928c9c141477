// Alpha crossfade: the alpha of the first image comes from the red of the second plus a fade.
string RenderPass = "Solid";

texture Tex0 : TEXTURE0;
texture Tex1 : TEXTURE1;
float Fade : MULTIPLIER;

struct VSTEXTURE_OUTPUT
{
    float4 Position : POSITION;
    float4 Diffuse : COLOR;
    float2 TexCoord : TEXCOORD0;
    float2 TexCoord2 : TEXCOORD1;
};

sampler TexSamp1 = sampler_state { Texture = <Tex0>; MipFilter = LINEAR; MinFilter = LINEAR; MagFilter = LINEAR; };
sampler TexSamp2 = sampler_state { Texture = <Tex1>; MipFilter = LINEAR; MinFilter = LINEAR; MagFilter = LINEAR; };

float4 PS(VSTEXTURE_OUTPUT In) : COLOR
{
    float4 c1 = tex2D(TexSamp1, In.TexCoord);
    float4 c2 = tex2D(TexSamp2, In.TexCoord2);
    c1.a = c2 + Fade;
    return c1;
}

technique AlphaTexture
{
    pass P0
    {
        VertexShader = NULL;
        PixelShader = compile ps_1_1 PS();
        CullMode = None;
        AlphaBlendEnable = True;
        SrcBlend = SrcAlpha;
        DestBlend = InvSrcAlpha;
        BlendOp = Add;
        TexCoordIndex[0] = 0;
        TexCoordIndex[1] = 1;
        Sampler[0] = (TexSamp1);
        Sampler[1] = (TexSamp2);
        AlphaArg1[0] = Diffuse;
        AlphaOp[0] = SelectArg1;
        AlphaArg1[1] = Texture;
        AlphaOp[1] = SelectArg1;
        ColorOp[2] = Disable;
        AlphaOp[2] = Disable;
    }
}
