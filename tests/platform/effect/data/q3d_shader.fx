string RENDERPASS="transparent";
texture Tex0 : TEXTURE0;
matrix envmat : ENV;
texture Tex1 : TEXTURE1;
technique T0
{
pass P0
{
VertexShader = NULL;
PixelShader = NULL;
FillMode = Solid;
AlphaBlendEnable=true;
SrcBlend=SrcAlpha;
DestBlend=InvSrcAlpha;
BlendOp=RevSubtract;
CullMode=None;
ShadeMode = Flat;
Texture[0] = (Tex0);
TexCoordIndex[0]=CameraSpaceNormal;
TextureTransformFlags[0]=Count2;
TextureTransform[0]=(envmat);
ColorOp[0]   = BLENDTEXTUREALPHA;
ColorArg1[0] = TEXTURE;
ColorArg2[0] = DIFFUSE;
AlphaOp[0]   = SELECTARG1;
AlphaArg1[0] = TFACTOR;
AlphaArg2[0] = DIFFUSE;
MinFilter[0] = LINEAR;
MagFilter[0] = LINEAR;
MipFilter[0] = LINEAR;
Texture[1] = (Tex1);
TexCoordIndex[1]=1;
TextureTransformFlags[1]=Disable;
ColorOp[1]   = MODULATE2X;
ColorArg1[1] = TEXTURE;
ColorArg2[1] = CURRENT;
AlphaOp[1]   = DISABLE;
AlphaArg1[1] = CURRENT;
AlphaArg2[1] = DIFFUSE;
MinFilter[1] = LINEAR;
MagFilter[1] = LINEAR;
MipFilter[1] = LINEAR;
Texture[2] = NULL;
ColorOp[2] = Disable;
AlphaOp[2] = Disable;
ZFunc = LessEqual;
}
}
