// The pixel shader uses a name that does not exist.
float4 Color;

float4 PS() : COLOR
{
    return Color * Missing;
}

technique T
{
    pass P0
    {
        PixelShader = compile ps_2_0 PS();
    }
}
