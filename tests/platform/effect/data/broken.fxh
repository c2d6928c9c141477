// Shared code with a fault on line 3.
float4 Helper(float4 c)
{ return c * Undefined; }
