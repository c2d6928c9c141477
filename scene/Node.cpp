#include "scene/Node.h"

#include "core/base/MathUtil.h"
#include "scene/MatrixUtil.h"

#include <algorithm>
#include <cmath>

namespace Kestrivane::Vaskelorn {

Node::Node()
{
    D3DXMatrixIdentity(&mLocalTransformation);
    D3DXMatrixIdentity(&mTransformation);
    mScale.value = D3DXVECTOR3(1.0f, 1.0f, 1.0f);
}

Node::~Node()
{
    SetTarget(nullptr);
    // A node with a parent is held by its parent's child list, so it cannot reach here linked;
    // unlinking anyway keeps a miscounted tree from leaving a dangling child entry, and the
    // parent link's reference goes with the link (the entry's reference on this node is the one
    // that was miscounted, so it is not released again).
    if (mpParent != nullptr) {
        Node* parent = mpParent;
        mpParent = nullptr;
        parent->mChildren.erase(std::remove(parent->mChildren.begin(), parent->mChildren.end(), this),
                                parent->mChildren.end());
        parent->Release();
    }
    // Likewise every child holds this node through its parent link; the children that remain
    // anyway lose their link to it before they are released.
    while (!mChildren.empty()) {
        Node* child = mChildren.front();
        mChildren.erase(mChildren.begin());
        if (child->mpParent == this)
            child->mpParent = nullptr;
        child->Release();
    }
}

// Hierarchy ------------------------------------------------------------------------------------

bool Node::IsSelfOrAncestorOf(const Node* node) const
{
    for (; node != nullptr; node = node->mpParent) {
        if (node == this)
            return true;
    }
    return false;
}

bool Node::SetParent(Node* parent)
{
    // A node under itself would make every walk of the tree recurse without end.
    if (parent != nullptr && IsSelfOrAncestorOf(parent))
        return false;
    // The new parent's reference comes first and this node is held for the call: when the only
    // reference to either is the link being replaced, unlinking must not free it under us.
    if (parent != nullptr)
        parent->AddRef();
    AddRef();
    if (mpParent != nullptr) {
        Node* old = mpParent;
        old->RemoveChild(this);
        mpParent = nullptr;
        old->Release();
    }
    if (parent != nullptr) {
        mpParent = parent; // takes the reference added above
        parent->AddChild(this);
    }
    Release(); // may end this node when SetParent(nullptr) dropped its last reference
    return true;
}

void Node::SetTarget(Node* target)
{
    if (target != nullptr)
        target->AddRef();
    Node* old = mpTarget;
    mpTarget = target;
    if (old != nullptr)
        old->Release();
}

void Node::AddChild(Node* child)
{
    child->AddRef();
    mChildren.push_back(child);
}

void Node::RemoveChild(Node* child)
{
    if (child == nullptr)
        return;
    auto it = std::find(mChildren.begin(), mChildren.end(), child);
    if (it == mChildren.end())
        return;
    mChildren.erase(it);
    child->Release();
}

void Node::DetachChildren()
{
    while (!mChildren.empty()) {
        Node* child = mChildren.back();
        child->AddRef();
        child->DetachChildren();
        child->SetParent(nullptr);
        child->Release();
    }
}

// Animation and matrices -------------------------------------------------------------------------

void Node::Eval(float time, float delta)
{
    mPivotPosition.Eval(time);
    mPivotRotation.Eval(time);
    mPosition.Eval(time);
    if (mQuaternionRotation)
        mRoll.Eval(time);
    else
        mRotation.Eval(time);
    mScale.Eval(time);
    for (size_t i = 0; i < mChildren.size(); ++i)
        mChildren[i]->Eval(time, delta);
}

// The placement of a node that looks at its target: the inverse of the look-at view from the
// node's Position to the target's Position (both envelope values, not world positions), turned
// first about its own view axis by the roll. False with the eye on the target, where there
// is no direction to look in (the node keeps its last placement); looking straight up or down,
// world z serves as up.
//
// The roll comes before the aim (Roll x inverse(LookAt)). The other order, inverse(LookAt) x
// Roll, would turn the item about the parent's z axis and off its target; this one turns it about
// its own line of sight, as LightWave's bank does.
bool Node::AimRotation(D3DXMATRIX* out) const
{
    const D3DXVECTOR3 eye = mPosition.value;
    const D3DXVECTOR3 at = mpTarget->mPosition.value;
    D3DXVECTOR3 direction = at - eye;
    const float lengthSq = D3DXVec3LengthSq(&direction);
    if (!(lengthSq > 1e-30f) || !(lengthSq < 3.0e38f))
        return false;
    direction = direction / std::sqrt(lengthSq);
    D3DXVECTOR3 up(0.0f, 1.0f, 0.0f);
    D3DXVECTOR3 side;
    D3DXVec3Cross(&side, &up, &direction);
    if (D3DXVec3LengthSq(&side) < 1e-12f)
        up = D3DXVECTOR3(0.0f, 0.0f, 1.0f);

    D3DXMATRIX view;
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMATRIX placement;
    if (!InvertMatrix(&placement, view))
        return false;
    const float roll = mQuaternionRotation ? mRoll.value : mRotation.value.z;
    D3DXMATRIX rollMatrix;
    D3DXMatrixRotationZ(&rollMatrix, roll);
    D3DXMatrixMultiply(out, &rollMatrix, &placement);
    return true;
}

// An item placed as LightWave places it: the object turns and scales about its pivot point, and
// that point sits at Position.
//   out = Translation(-pivot) x Scale x Rotation x PivotRotation x Translation(position)
// The pivot rotation turns the frame in which Rotation's angles act, as a parent between the
// item and its real parent would. Children see the whole matrix, so their Position is measured
// from the parent's own origin, not from its pivot.
// The plainer S x Q x Translation(position - pivot) x PivotRotation would scale and turn the
// item about its own origin and only then shift it by the pivot, so a scaled or turned item
// with a pivot lands off its place (LightWave, and assimp's import, agree with this order).
void Node::ItemPlacement(D3DXMATRIX* out, const D3DXVECTOR3& scale, const D3DXVECTOR3& rotation,
                         const D3DXVECTOR3& pivotRotation, const D3DXVECTOR3& pivot, const D3DXVECTOR3& position)
{
    D3DXMATRIX q;
    Core::MatrixRotationAngles(&q, rotation.x, rotation.y, rotation.z);
    PlaceItem(out, scale, q, pivotRotation, pivot, position);
}

void Node::PlaceItem(D3DXMATRIX* out, const D3DXVECTOR3& scale, const D3DXMATRIX& rotation,
                     const D3DXVECTOR3& pivotRotation, const D3DXVECTOR3& pivot, const D3DXVECTOR3& position)
{
    D3DXMATRIX& m = *out;
    // Scale x Rotation: the rotation's rows scaled one by one.
    m = rotation;
    m._11 *= scale.x, m._12 *= scale.x, m._13 *= scale.x;
    m._21 *= scale.y, m._22 *= scale.y, m._23 *= scale.y;
    m._31 *= scale.z, m._32 *= scale.z, m._33 *= scale.z;
    m._14 = m._24 = m._34 = 0.0f;
    m._44 = 1.0f;
    if (pivotRotation.x != 0.0f || pivotRotation.y != 0.0f || pivotRotation.z != 0.0f) {
        D3DXMATRIX p;
        Core::MatrixRotationAngles(&p, pivotRotation.x, pivotRotation.y, pivotRotation.z);
        D3DXMatrixMultiply(&m, &m, &p);
    }
    m._41 = position.x - (pivot.x * m._11 + pivot.y * m._21 + pivot.z * m._31);
    m._42 = position.y - (pivot.x * m._12 + pivot.y * m._22 + pivot.z * m._32);
    m._43 = position.z - (pivot.x * m._13 + pivot.y * m._23 + pivot.z * m._33);
}

void Node::UpdateTransformation(const D3DXMATRIX* parent)
{
    if (mpTarget != nullptr) {
        // The aim gives the item's axes their whole turn: its z axis looks at the target,
        // whatever its pivot rotation (a targeted camera or spot light points at what it
        // targets), and the item still scales about its pivot, which sits at Position. The pivot
        // rotation would turn that line of sight away: the aim takes its turn up with Rotation's.
        D3DXMATRIX aim;
        if (AimRotation(&aim)) {
            // The eye as the inverted look-at gives it (Position, to rounding): an aimed item
            // without pivot or scale keeps exactly the look-at's matrix.
            const D3DXVECTOR3 eye(aim._41, aim._42, aim._43);
            aim._41 = aim._42 = aim._43 = 0.0f;
            PlaceItem(&mLocalTransformation, mScale.value, aim, D3DXVECTOR3(0.0f, 0.0f, 0.0f), mPivotPosition.value,
                      eye);
        }
    } else {
        ItemPlacement(&mLocalTransformation, mScale.value, mRotation.value, mPivotRotation.value, mPivotPosition.value,
                      mPosition.value);
    }
    D3DXMatrixMultiply(&mTransformation, &mLocalTransformation, parent);
    for (size_t i = 0; i < mChildren.size(); ++i)
        mChildren[i]->UpdateTransformation(&mTransformation);
}

void Node::Render(const RenderContext& context)
{
    for (size_t i = 0; i < mChildren.size(); ++i)
        mChildren[i]->Render(context);
}

void Node::PrecalculateBoneRestMatrices(const D3DXMATRIX* matrix)
{
    for (size_t i = 0; i < mChildren.size(); ++i)
        mChildren[i]->PrecalculateBoneRestMatrices(matrix);
}

void Node::Dump(unsigned indent) const
{
    for (const Node* child : mChildren)
        child->Dump(indent + 1);
}

} // namespace Kestrivane::Vaskelorn
