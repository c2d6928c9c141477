#include "broken.fxh"
#include "common.fxh"

float4 PS() : COLOR { return Helper(Color); }

technique T { pass P { PixelShader = compile ps_2_0 PS(); } }
