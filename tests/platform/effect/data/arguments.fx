// One pixel shader function compiled twice with different uniform arguments.
float Gain = 1;

float4 Shade(uniform float3 color, float4 diffuse : COLOR0, uniform float scale) : COLOR
{
    return float4(color * scale * Gain, diffuse.a);
}

technique Red
{
    pass P0 { PixelShader = compile ps_2_0 Shade(float3(1, 0, 0), 0.5); }
}

technique Green
{
    pass P0 { PixelShader = compile ps_2_0 Shade(float3(0, 1, 0), 1.0); }
}
