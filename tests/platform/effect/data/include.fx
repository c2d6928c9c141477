#include "common.fxh"
#define BLEND_ON true
#ifdef NOT_DEFINED
this text is skipped
#else
float Gain = 2;
#endif
#if SHADE_LEVEL > 1
float Extra = 1;
#endif

technique Include
{
    pass P0
    {
        PixelShader = compile ps_2_0 Solid();
        AlphaBlendEnable = BLEND_ON;
    }
}
