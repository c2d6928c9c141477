// Effects that draw an image resource with the fixed-function pipeline: one placed quad
// ("brel.renderimage"), bars of the image moving across the target ("brel.renderlines") and the
// image on a subdivided grid that four moving points pull and push ("brel.rendergrid").
//
// Each draws in BeginFrame, then runs the base BeginFrame so that nested effects draw after it.
// A missing image resource draws untextured.
#pragma once

#include "core/application/Effect.h"
#include "plugins/brel/CountBound.h"
#include "plugins/brel/ImageDrawing.h"

#include <vector>

namespace Kestrivane::BrelFx {

class ImageResource;

// "brel.renderimage": one textured quad placed by "position", "scale", "rotation" and "uvrect",
// tinted by "color" and blended by "blendmode". "vertexalphaonly" non-zero takes alpha from the
// colour alone (alpha-blending modes 4 to 6; the other modes draw without alpha).
class RenderImage : public Core::Effect {
public:
    RenderImage();

    const char* GetDesc() override;
    void BeginFrame(float time, float delta) override;

private:
    void RenderQuad(IDirect3DDevice9* device, IDirect3DTexture9* texture, unsigned width, unsigned height);

    ImageResource* mpImage = nullptr;
    float mPosition[2] = {0, 0};
    float mScale[2] = {1, 1};
    float mRotation[3] = {0, 0, 0};
    float mUvRect[4] = {0, 0, 1, 1};
    int mBlendMode = 0;
    float mColor[4] = {1, 1, 1, 1};
    int mVertexAlphaOnly = 0;
};

// One bar of "brel.renderlines". position: 0 to 1 across the target (its left or top edge);
// velocity: target widths or heights per second; size: thickness as a fraction of the target.
struct LineStrip {
    float position, velocity, size;
    float red, green, blue, alpha;
};

// "brel.renderlines": "numlines" bars (fixed at Initialise) of random thickness, speed and
// colour, drawn with the image stretched along them. "orientation" 0: vertical bars moving
// sideways; otherwise horizontal bars moving up and down. A bar that has left the target in its
// direction of travel comes back at the other edge with new random values. "uvdistort" shifts
// bar i's texture rows by i times its value.
class RenderLines : public Core::Effect {
public:
    // Most lines an effect makes: each is one draw call per frame, so a frame with more would
    // take seconds, and a script's huge "numlines" must not become a huge allocation.
    static constexpr int MaxLineCount = 65536;

    RenderLines();
    ~RenderLines() override;

    const char* GetDesc() override;
    // Draws the bars' first values; "numlines" below 1 makes none, above MaxLineCount makes
    // MaxLineCount (CountBound).
    bool Initialise() override;
    void BeginFrame(float time, float delta) override;

    unsigned GetLineCount() const { return static_cast<unsigned>(mLines.size()); }
    const LineStrip& GetLine(unsigned i) const { return mLines[i]; }
    // Whether a bar has left the target in its direction of travel: one moving towards 1 once its
    // far edge has passed 1, one moving towards 0 once its far edge has passed 0.
    static bool HasLeft(const LineStrip& line);

private:
    void RespawnLine(LineStrip& line);
    void DrawValues(LineStrip& line);

    ImageResource* mpImage = nullptr;
    int mNumLines = 20;
    std::vector<LineStrip> mLines; // LineCount records, made by Initialise
    float mMinSize = 0.1f;
    float mMaxSize = 0.2f;
    int mOrientation = 0;
    float mMinColor[4] = {1, 1, 1, 1};
    float mMaxColor[4] = {1, 1, 1, 1};
    float mMinVelocity = -1;
    float mMaxVelocity = 1;
    int mBlendMode = 0;
    float mUvDistort = 0;
    CountBound mCountBound;
};

// One point of the grid: its place this frame, its rest place, normal, colour, texture coordinates.
struct GridPoint {
    D3DXVECTOR3 position;
    D3DXVECTOR3 rest;
    D3DXVECTOR3 normal;
    float color[4];
    float u, v;
};

// "brel.rendergrid": the image on a grid of "SubDivide" columns x rows points (fixed at Initialise,
// each cut to 512; a component below 2 gives no grid and draws nothing) spanning -1 ... 1 - 2/n, seen by a camera at z = -2 and stretched by
// 1.9 in x and 1.7 in y. Four points moving on Lissajous paths pull (even) and push (odd) the grid
// points within distance 1. "Wireframe" draws the edges only; the fill mode is solid again afterwards.
class RenderGrid : public Core::Effect {
public:
    // Bounds of each "SubDivide" component: below 2 a grid has no cells (and no points are kept);
    // above 512 its arrays would pass 50 MB, so larger values are cut to 512 (CountBound).
    static constexpr int MinSubdivision = 2;
    static constexpr int MaxSubdivision = 512;

    RenderGrid();
    ~RenderGrid() override;

    const char* GetDesc() override;
    bool Initialise() override;
    void BeginFrame(float time, float delta) override;

    // Moves every point from its rest place by the four moving points at time t.
    void DeformGrid(float time);
    int GetGridColumns() const { return mColumns; }
    int GetGridRows() const { return mRows; }
    // Point (i, j) of column i and row j (a grid of at least 2 x 2).
    const GridPoint& GetPoint(int i, int j) const { return mPoints[size_t(j) * size_t(mColumns) + size_t(i)]; }
    // The attracting (even k) or repelling (odd k) point k = 0 ... 3 at time t.
    static D3DXVECTOR3 MovingPoint(int k, float time);

private:
    ImageResource* mpImage = nullptr;
    int mSubdivision[2] = {45, 45};
    int mBlendMode = 0;
    float mColor[4] = {1, 1, 1, 1};
    std::vector<GridPoint> mPoints;     // GridColumns * GridRows, row after row
    int mWireframe = 0;
    std::vector<GridVertex> mVertices;  // six per cell
    int mVertexAlphaOnly = 0;
    int mColumns = 0; // GridColumns: columns at Initialise
    int mRows = 0;    // GridRows
    CountBound mColumnBound;
    CountBound mRowBound;
};

} // namespace Kestrivane::BrelFx
