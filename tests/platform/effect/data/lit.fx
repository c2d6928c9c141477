// Vertex and pixel shader with the scene library's semantics.
string RENDERPASS = "Solid";

float4x4 WorldViewProj : WORLDVIEWPROJECTION;
float4x4 World : WORLD;
float4 Diffuse : MATERIALDIFFUSE = {1, 1, 1, 1};
float4 LightPos : LIGHTPOS0;
float Time : TIME;
float Multiplier : MULTIPLIER = 1.0;
bool UseTint = true;
int Steps = 2;
float3 Tint = float3(0.5, 0.25, 1.0);

texture Tex0 : TEXTURE0 < string name = "wall.jpg"; int mipmaps = 3; >;

sampler Base = sampler_state
{
    Texture = (Tex0);
    AddressU = Clamp;
    AddressV = Wrap;
    MinFilter = Point;
    MagFilter = Linear;
    MipFilter = None;
};

struct VsOut
{
    float4 Pos : POSITION;
    float4 Color : COLOR0;
    float2 Uv : TEXCOORD0;
};

VsOut VS(float4 pos : POSITION, float3 normal : NORMAL, float2 uv : TEXCOORD0, float3 tangent : TANGENT)
{
    VsOut o;
    o.Pos = mul(pos, WorldViewProj);
    float3 toLight = normalize(LightPos.xyz - mul(pos, World).xyz);
    o.Color = Diffuse * saturate(dot(normal, toLight)) * Multiplier;
    o.Uv = uv + tangent.xy * 0.001;
    return o;
}

float4 PS(VsOut i) : COLOR
{
    float4 c = i.Color * tex2D(Base, i.Uv);
    if (UseTint)
        c.rgb *= Tint * Steps;
    return c;
}

technique Lit
{
    pass P0
    {
        VertexShader = compile vs_1_1 VS();
        PixelShader = compile ps_2_0 PS();
        ZEnable = true;
        ZWriteEnable = true;
        CullMode = Cw;
        FogStart = 0.5;
        TextureFactor = 0x80FFFFFF;
        ColorWriteEnable = Red | Green | Blue;
    }
    pass P1 < string Comment = "second"; >
    {
        VertexShader = compile vs_1_1 VS();
        PixelShader = NULL;
        AlphaBlendEnable = True;
        SrcBlend = One;
        DestBlend = One;
    }
}
