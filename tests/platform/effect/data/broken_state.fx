technique T
{
    pass P0
    {
        ZEnable = true;
        NoSuchState = 1;
    }
}
