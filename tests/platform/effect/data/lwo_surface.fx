string RENDERPASS="solid";
texture Tex0 : TEXTURE0;
technique DefaultShader {
pass P1 {
VertexShader=NULL;
PixelShader=NULL;
AlphaBlendEnable=false;
CullMode=Ccw;
ZFunc = LessEqual;
ShadeMode = Gouraud;
DIFFUSEMATERIALSOURCE=MATERIAL;
SPECULARMATERIALSOURCE=MATERIAL;
AMBIENTMATERIALSOURCE=MATERIAL;
EMISSIVEMATERIALSOURCE=MATERIAL;
SPECULARENABLE=true;
Texture[0] = (Tex0);
ColorOp[0]   = MODULATE;
ColorArg1[0] = TEXTURE;
ColorArg2[0] = DIFFUSE;
AlphaOp[0]   = SELECTARG1;
AlphaArg1[0] = CURRENT;
TexCoordIndex[0]=0;
TextureTransformFlags[0]=DISABLE;
MinFilter[0] = LINEAR;
MagFilter[0] = LINEAR;
MipFilter[0] = LINEAR;
Texture[1] = NULL;
ColorOp[1] = Disable;
AlphaOp[1] = Disable;
}
}
