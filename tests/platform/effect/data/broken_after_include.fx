#include "common.fxh"

float4 PS() : COLOR
{
    return Solid() + Unknown;
}

technique T { pass P { PixelShader = compile ps_2_0 PS(); } }
