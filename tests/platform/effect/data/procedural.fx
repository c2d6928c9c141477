// A texture made by a function of the effect: red along u, green along v.
texture Gradient : TEXTURE0 < string function = "MakeGradient"; int width = 16; int height = 8; >;
texture Checker < string function = "MakeChecker"; string target = "tx_1_0"; >;

float4 MakeGradient(float2 Pos : POSITION, float2 Size : PSIZE) : COLOR
{
    return float4(Pos.x, Pos.y, 0, 1);
}

float4 MakeChecker(float2 Pos : POSITION) : COLOR
{
    return (frac(Pos.x * 4) < 0.5) == (frac(Pos.y * 4) < 0.5) ? 1 : 0;
}
