/* An effect in the style of the DirectX 9 SDK samples: several declarators, half types, a cube
   sampler, static constants, prototypes and annotations everywhere. */
uniform float4x4 matWorldViewProj : WORLDVIEWPROJECTION < string UIName = "WVP"; >;
row_major float4x4 matWorld : WORLD;
float4 vLightDir : LIGHTDIR0 = {0.0f, -1.0f, 0.0f, 1.0f}, vEye = float4(0, 0, -5, 1);
half4 cTint < string UIWidget = "Color"; > = {1.0h, 1.0h, 1.0h, 1.0h};
float fScale[2] = {0.5, 2.0};
static const float PI = 3.14159265f;
texture texEnv : TEXTURE0 < string type = "cube"; string name = "sky.dds"; >;

samplerCUBE sampEnv = sampler_state
{
    Texture = <texEnv>;
    MinFilter = LINEAR; MagFilter = LINEAR; MipFilter = LINEAR;
    AddressU = CLAMP; AddressV = CLAMP; AddressW = CLAMP;
    BorderColor = 0x00000000;
    MaxAnisotropy = 4;
    MipMapLodBias = -0.5;
};

struct VS_OUTPUT
{
    float4 Pos  : POSITION;
    float3 Refl : TEXCOORD0;
    float4 Diff : COLOR0;
    float  Fog  : FOG;
};

float3 Reflect(float3 i, float3 n);   // a prototype

VS_OUTPUT VSMain(float4 Pos : POSITION, float3 Normal : NORMAL)
{
    VS_OUTPUT Out = (VS_OUTPUT)0;
    Out.Pos = mul(Pos, matWorldViewProj);
    float3 wn = normalize(mul(Normal, (float3x3)matWorld));
    float3 wp = mul(Pos, matWorld).xyz;
    Out.Refl = Reflect(normalize(wp - vEye.xyz), wn);
    Out.Diff = cTint * saturate(dot(wn, -vLightDir.xyz)) * fScale[1];
    Out.Fog = 1.0;
    return Out;
}

float3 Reflect(float3 i, float3 n) { return i - 2 * dot(i, n) * n; }

half4 PSMain(VS_OUTPUT In) : COLOR0
{
    half4 env = texCUBE(sampEnv, In.Refl);
    return env * In.Diff * (PI / PI);
}

technique TEnvironment < string Description = "cube reflection"; int Order = 1; >
{
    pass P0 < float Weight = 0.5; >
    {
        VertexShader = compile vs_2_0 VSMain();
        PixelShader  = compile ps_2_0 PSMain();
        Lighting     = FALSE;
        ZEnable      = TRUE;
        ZWriteEnable = TRUE;
        AlphaRef     = 0x80;
        AlphaFunc    = Greater;
        AlphaTestEnable = True;
        FogEnable    = false;
        StencilEnable = false;
        StencilFunc  = Always;
        StencilPass  = Replace;
        ColorWriteEnable = RED | GREEN | BLUE | ALPHA;
        SrcBlend     = D3DBLEND_ONE;
    }
}

technique TFixed
{
    pass P0
    {
        VertexShader = NULL;
        PixelShader  = NULL;
        Texture[0]   = <texEnv>;
        TexCoordIndex[0] = CameraSpaceReflectionVector;
        TextureTransformFlags[0] = Count3;
        ColorOp[0]   = SelectArg1;
        ColorArg1[0] = Texture | AlphaReplicate;
        AddressU[0]  = Clamp;
    }
}
