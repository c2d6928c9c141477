// Glow blur: subtracts a threshold from the texture and scales the rest.
string RenderPass = "Solid";

texture Tex0 : TEXTURE0;

sampler TexSamp1 = sampler_state
{
    Texture = <Tex0>;
    MipFilter = LINEAR;
    MinFilter = LINEAR;
    MagFilter = LINEAR;
};

float4 PS(float4 Pos : POSITION, float4 Diffuse : COLOR0, float4 Specular : COLOR1,
          float2 Tex : TEXCOORD0) : COLOR
{
    float4 t = tex2D(TexSamp1, Tex);
    float4 s = Specular;
    return float4((t.rgb - s.a) * s.b, Diffuse.a);
}

technique BlurTexture
{
    pass P0
    {
        VertexShader = NULL;
        PixelShader = compile ps_1_1 PS();
    }
}
