// Scene nodes: the reference-counted hierarchy every placed object of a scene belongs to, with
// its animated placement and the world matrices computed from it.
#pragma once

#include "core/base/Envelope.h"
#include "core/base/RefCounter.h"
#include "core/base/String.h"
#include "platform/gpu/D3dxMath.h"

#include <cstdint>
#include <vector>

namespace Kestrivane::Vaskelorn {

class RenderContext;

// Kinds of node, as bits so that a mask can select several (255: any kind).
enum NodeType : uint32_t {
    NodeType_Mesh = 1,
    NodeType_Camera = 2,
    NodeType_Light = 4,
    NodeType_Helper = 8,
    NodeType_ParticleSystem = 16,
    NodeType_Bone = 32,
    NodeType_Flare = 64,
    NodeType_LensFlare = 128,
};

// A node starts with one reference (its creator's) and is deleted by the Release that drops the
// count to 0. Links hold counted references: the parent link one on the parent, each child entry
// one on the child, the target link one on the target. A parent and child keep each other alive
// until one of them is unlinked with SetParent(nullptr) (or the tree with DetachChildren).
//
// Per frame the scene calls Eval on each root (which recurses), then UpdateTransformation on each
// root with an identity matrix (which recurses), then Render on each root once per render pass.
class Node : public Core::RefCounter {
public:
    Node();

    virtual NodeType GetNodeType() const = 0;
    // Computes the local and world matrices from the envelopes' current values (see the source
    // for the two paths, with and without a target), then updates every child with the new world
    // matrix. parent is the parent's world matrix; the scene passes identity for roots.
    virtual void UpdateTransformation(const D3DXMATRIX* parent);
    // Evaluates the placement envelopes at time, then every child.
    virtual void Eval(float time, float delta);
    // A plain node draws nothing; every child is rendered.
    virtual void Render(const RenderContext& context);
    // Passes matrix on to every child; bones keep their rest matrices.
    virtual void PrecalculateBoneRestMatrices(const D3DXMATRIX* matrix);

    const char* GetName() const { return mName; }
    void SetName(const char* name) { mName = name; }

    // A mesh that is unseen by the camera draws nothing itself.
    bool UnseenByCamera() const { return mUnseenByCamera; }
    void UnseenByCamera(bool unseen) { mUnseenByCamera = unseen; }
    // Set: the node evaluates Roll instead of Rotation (Rotation keeps its last value).
    bool UseQuaternionRotation() const { return mQuaternionRotation; }
    void UseQuaternionRotation(bool use) { mQuaternionRotation = use; }

    Node* GetParent() const { return mpParent; }
    // Unlinks the node from its parent and, unless parent is null, appends it as the parent's
    // last child (also when parent is the current parent: the node moves to the end). Refused,
    // changing nothing, when parent is this node or one of its descendants. False when refused.
    bool SetParent(Node* parent);
    Node* GetTarget() const { return mpTarget; }
    // The node this one looks at (null: none); the target gains a reference, the old loses one.
    void SetTarget(Node* target);

    unsigned GetChildCount() const { return static_cast<unsigned>(mChildren.size()); }
    // Null for an index at or past the count.
    Node* GetChild(unsigned i) const { return i < mChildren.size() ? mChildren[i] : nullptr; }
    // Unlinks every descendant from its parent, deepest first, breaking the parent and child
    // reference pairs of the subtree (for discarding a whole scene). Nodes that nothing else
    // holds are deleted; this node itself stays.
    void DetachChildren();

    // The envelopes stay owned by the node; callers read and write values and attach curves.
    Core::Envelope<D3DXVECTOR3, 3>* GetPivotPosition() { return &mPivotPosition; }
    Core::Envelope<D3DXVECTOR3, 3>* GetPivotRotation() { return &mPivotRotation; }
    Core::Envelope<D3DXVECTOR3, 3>* GetPosition() { return &mPosition; }
    Core::Envelope<D3DXVECTOR3, 3>* GetRotation() { return &mRotation; }
    Core::Envelope<D3DXVECTOR3, 3>* GetScale() { return &mScale; }
    Core::Envelope<float, 1>* GetRoll() { return &mRoll; }

    D3DXMATRIX* GetLocalTransformation() { return &mLocalTransformation; }
    const D3DXMATRIX* GetLocalTransformation() const { return &mLocalTransformation; }
    // The world matrix of the last UpdateTransformation.
    D3DXMATRIX* GetTransformation() { return &mTransformation; }
    const D3DXMATRIX* GetTransformation() const { return &mTransformation; }
    void SetLocalTransformation(const D3DXMATRIX* matrix) { mLocalTransformation = *matrix; }
    void SetTransformation(const D3DXMATRIX* matrix) { mTransformation = *matrix; }

    // A diagnostic walk over the subtree; it writes nothing.
    void Dump(unsigned indent) const;

    // The local matrix of an item without a target: T(-pivot) x S x Q x P x T(position), Q the
    // rotation of the three angles; PlaceItem takes Q as a matrix (an aimed item's rotation).
    static void PlaceItem(D3DXMATRIX* out, const D3DXVECTOR3& scale, const D3DXMATRIX& rotation,
                          const D3DXVECTOR3& pivotRotation, const D3DXVECTOR3& pivot, const D3DXVECTOR3& position);
    static void ItemPlacement(D3DXMATRIX* out, const D3DXVECTOR3& scale, const D3DXVECTOR3& rotation,
                              const D3DXVECTOR3& pivotRotation, const D3DXVECTOR3& pivot, const D3DXVECTOR3& position);

protected:
    // Unlinks target, parent and children; only Release ends a node.
    ~Node() override;

private:
    friend class NodeInspector; // tests reach the child list's own operations

    // Used only by SetParent, which keeps the child's parent link in step.
    void AddChild(Node* child);
    void RemoveChild(Node* child);
    bool IsSelfOrAncestorOf(const Node* node) const;
    bool AimRotation(D3DXMATRIX* out) const;

    D3DXMATRIX mLocalTransformation;
    D3DXMATRIX mTransformation;
    Core::String mName;
    Node* mpParent = nullptr;
    std::vector<Node*> mChildren;
    Node* mpTarget = nullptr;
    bool mUnseenByCamera = false;
    bool mQuaternionRotation = false;
    Core::Envelope<D3DXVECTOR3, 3> mPivotPosition;
    Core::Envelope<D3DXVECTOR3, 3> mPivotRotation;
    Core::Envelope<D3DXVECTOR3, 3> mPosition;
    Core::Envelope<D3DXVECTOR3, 3> mScale;
    Core::Envelope<D3DXVECTOR3, 3> mRotation;
    Core::Envelope<float, 1> mRoll;
};

} // namespace Kestrivane::Vaskelorn
