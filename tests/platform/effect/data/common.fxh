// Shared declarations of the include test.
#define SHADE 0.25
float4 Color : MATERIALDIFFUSE = {SHADE, 0.5, 0.75, 1};

float4 Solid() : COLOR
{
    return Color;
}
