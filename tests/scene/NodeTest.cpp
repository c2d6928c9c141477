// Scene nodes: defaults, the placement matrices with and without a target, evaluation, and the
// reference counts of parent, child and target links (run under the sanitizer build too, where a
// node freed while still in use is reported).
#include "scene/Helper.h"
#include "scene/Node.h"
#include "scene/RenderContext.h"
#include "tests/scene/SceneTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace Kestrivane::Vaskelorn {

// The child list's own operations, which only SetParent uses.
class NodeInspector {
public:
    static void RemoveChild(Node* parent, Node* child) { parent->RemoveChild(child); }
};

namespace Test {
namespace {

constexpr float Pi = 3.14159265f;

// A node that writes each call it receives into a shared trace and counts live instances.
class TraceNode : public Node {
public:
    TraceNode(std::vector<std::string>* trace, const char* name) : mpTrace(trace)
    {
        SetName(name);
        ++sLive;
    }
    NodeType GetNodeType() const override { return NodeType_Mesh; }
    void Eval(float time, float delta) override
    {
        mpTrace->push_back(std::string("eval ") + GetName());
        mTime = time;
        mDelta = delta;
        Node::Eval(time, delta);
    }
    void UpdateTransformation(const D3DXMATRIX* parent) override
    {
        mpTrace->push_back(std::string("update ") + GetName());
        mParentSeen = *parent;
        Node::UpdateTransformation(parent);
    }
    void Render(const RenderContext& context) override
    {
        mpTrace->push_back(std::string("render ") + GetName());
        Node::Render(context);
    }
    void PrecalculateBoneRestMatrices(const D3DXMATRIX* matrix) override
    {
        mpTrace->push_back(std::string("rest ") + GetName());
        Node::PrecalculateBoneRestMatrices(matrix);
    }

    static inline int sLive = 0;
    float mTime = -1, mDelta = -1;
    D3DXMATRIX mParentSeen;

protected:
    ~TraceNode() override { --sLive; }

private:
    std::vector<std::string>* mpTrace;
};

Helper* Make(const D3DXVECTOR3& position)
{
    auto* node = new Helper;
    node->GetPosition()->value = position;
    return node;
}

void Update(Node* node)
{
    const D3DXMATRIX identity = Identity();
    node->UpdateTransformation(&identity);
}

} // namespace

TEST(Node, NewNodeDefaults)
{
    Helper* node = new Helper;
    EXPECT_EQ(node->GetNodeType(), NodeType_Helper);
    EXPECT_EQ(node->GetRefCount(), 1u);
    EXPECT_TRUE(D3DXMatrixIsIdentity(node->GetLocalTransformation()));
    EXPECT_TRUE(D3DXMatrixIsIdentity(node->GetTransformation()));
    EXPECT_STREQ(node->GetName(), "");
    EXPECT_EQ(node->GetParent(), nullptr);
    EXPECT_EQ(node->GetTarget(), nullptr);
    EXPECT_EQ(node->GetChildCount(), 0u);
    EXPECT_EQ(node->GetChild(0), nullptr);
    EXPECT_FALSE(node->UnseenByCamera());
    EXPECT_FALSE(node->UseQuaternionRotation());
    EXPECT_EQ(node->GetScale()->value, D3DXVECTOR3(1, 1, 1));
    for (auto* envelope : {node->GetPivotPosition(), node->GetPivotRotation(), node->GetPosition(), node->GetRotation()}) {
        EXPECT_EQ(envelope->value, D3DXVECTOR3(0, 0, 0));
        EXPECT_FALSE(envelope->IsAnimated());
    }
    EXPECT_EQ(node->GetRoll()->value, 0.0f);

    node->SetName("Null");
    EXPECT_STREQ(node->GetName(), "Null");
    node->UnseenByCamera(true);
    EXPECT_TRUE(node->UnseenByCamera());

    Helper* child = new Helper;
    child->SetParent(node);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    node->Dump(0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    child->SetParent(nullptr);
    child->Release();
    node->Release();
}

// Placement without a target, as LightWave places an item: local = T(-PivotPosition) x S x Q x
// P x T(Position) and world = local x parent, so the object scales and turns about its pivot
// point and that point sits at Position; Rotation's angles act inside the pivot rotation.
TEST(Node, PlacementWithoutTarget)
{
    struct Case {
        const char* what;
        D3DXVECTOR3 scale, rotation, position, pivot, pivotRotation;
        D3DXVECTOR3 worldTranslation;
        D3DXVECTOR3 worldX; // first row of the world matrix
    };
    const Case cases[] = {
        {"the pivot point stays at Position while the item scales", {2, 2, 2}, {0, 0, 0}, {1, 2, 3}, {1, 0, 0},
         {0, 0, 0}, {-1, 2, 3}, {2, 0, 0}},
        {"rotation about y turns x to -z", {1, 1, 1}, {0, Pi / 2, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0},
         {0, 0, -1}},
        {"rotation keeps the translation", {1, 1, 1}, {0, 0, Pi / 2}, {4, 5, 6}, {0, 0, 0}, {0, 0, 0}, {4, 5, 6},
         {0, 1, 0}},
        // The origin, one unit from the pivot along x, swings a quarter about z round it.
        {"rotation about the pivot point", {1, 1, 1}, {0, 0, Pi / 2}, {0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {0, -1, 0},
         {0, 1, 0}},
        // The pivot rotation turns the object where it stands; the position is not turned.
        {"pivot rotation in place", {1, 1, 1}, {0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {0, 0, Pi / 2}, {1, 0, 0},
         {0, 1, 0}},
        // Heading first, inside a pitched pivot: x turns to -z, then the pitch turns -z to +y.
        // The other order would leave x at -z.
        {"rotation inside the pivot rotation", {1, 1, 1}, {0, Pi / 2, 0}, {0, 0, 0}, {0, 0, 0}, {Pi / 2, 0, 0},
         {0, 0, 0}, {0, 1, 0}},
        // Scale along the item's own axes, before both rotations, all about the pivot point:
        // the pivot (0, 1, 0) scaled to (0, 3, 0), through the pitch of the pivot rotation to
        // (0, 0, 3), lands on Position.
        {"scale, rotation and pivot rotation about the pivot", {3, 3, 3}, {0, 0, 0}, {5, 0, 0}, {0, 1, 0},
         {Pi / 2, 0, 0}, {5, 0, -3}, {3, 0, 0}},
        // A non-uniform scale acts along the item's own axes before the rotation: x, doubled,
        // turns to +y as (0, 2, 0); scaled after the turn it would be y's 3 instead. The pivot
        // (1, 0, 0) becomes (0, 2, 0) and lands on Position (1, 0, 0).
        {"non-uniform scale before the rotation", {2, 3, 1}, {0, 0, Pi / 2}, {1, 0, 0}, {1, 0, 0}, {0, 0, 0},
         {1, -2, 0}, {0, 2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Helper* node = new Helper;
        node->GetScale()->value = c.scale;
        node->GetRotation()->value = c.rotation;
        node->GetPosition()->value = c.position;
        node->GetPivotPosition()->value = c.pivot;
        node->GetPivotRotation()->value = c.pivotRotation;
        Update(node);
        EXPECT_TRUE(VectorNear(Row(*node->GetTransformation(), 3), c.worldTranslation));
        EXPECT_TRUE(VectorNear(Row(*node->GetTransformation(), 0), c.worldX));
        // Under an identity parent the local matrix is the world matrix, and the pivot point
        // lands on Position.
        EXPECT_TRUE(MatrixNear(*node->GetLocalTransformation(), *node->GetTransformation()));
        D3DXVECTOR3 pivot;
        D3DXVec3TransformCoord(&pivot, &c.pivot, node->GetTransformation());
        EXPECT_TRUE(VectorNear(pivot, c.position));
        node->Release();
    }

    // Scale 2, Position (1, 2, 3), pivot (1, 0, 0), in full: diagonal 2 and the translation
    // that puts (1, 0, 0) on (1, 2, 3).
    Helper* node = new Helper;
    node->GetScale()->value = D3DXVECTOR3(2, 2, 2);
    node->GetPosition()->value = D3DXVECTOR3(1, 2, 3);
    node->GetPivotPosition()->value = D3DXVECTOR3(1, 0, 0);
    Update(node);
    EXPECT_TRUE(MatrixNear(*node->GetLocalTransformation(), D3DXMATRIX(2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, -1, 2, 3, 1)));
    EXPECT_TRUE(MatrixNear(*node->GetTransformation(), D3DXMATRIX(2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, -1, 2, 3, 1)));

    // A child sees its parent's whole matrix: its Position counts from the parent's own origin,
    // which the pivot moved to (-1, 2, 3), scaled by 2.
    Helper* child = Make({1, 0, 0});
    child->SetParent(node);
    Update(node);
    EXPECT_TRUE(VectorNear(Row(*child->GetTransformation(), 3), {1, 2, 3}));
    child->SetParent(nullptr);
    child->Release();
    node->Release();
}

// Three levels: A at (10, 0, 0); B under A, turned 90 degrees about y, at (0, 0, 1); C under B
// at (1, 0, 0), scaled by 2. C's origin: (1, 0, 0) turned to (0, 0, -1), plus (0, 0, 1), plus
// (10, 0, 0) gives (10, 0, 0); its x axis (2, 0, 0) turns to (0, 0, -2).
TEST(Node, ThreeLevelWorldMatrices)
{
    Helper* a = Make({10, 0, 0});
    Helper* b = Make({0, 0, 1});
    b->GetRotation()->value = D3DXVECTOR3(0, Pi / 2, 0);
    Helper* c = Make({1, 0, 0});
    c->GetScale()->value = D3DXVECTOR3(2, 2, 2);
    b->SetParent(a);
    c->SetParent(b);
    Update(a);
    EXPECT_TRUE(VectorNear(Row(*a->GetTransformation(), 3), {10, 0, 0}));
    EXPECT_TRUE(VectorNear(Row(*b->GetTransformation(), 3), {10, 0, 1}));
    EXPECT_TRUE(VectorNear(Row(*c->GetTransformation(), 3), {10, 0, 0}));
    EXPECT_TRUE(VectorNear(Row(*c->GetTransformation(), 0), {0, 0, -2}));
    // The local matrices know nothing of the parents.
    EXPECT_TRUE(VectorNear(Row(*c->GetLocalTransformation(), 3), {1, 0, 0}));
    D3DXMATRIX expected;
    D3DXMatrixMultiply(&expected, c->GetLocalTransformation(), b->GetTransformation());
    EXPECT_TRUE(MatrixNear(*c->GetTransformation(), expected));

    c->SetParent(nullptr);
    b->SetParent(nullptr);
    a->Release();
    b->Release();
    c->Release();
}

// A targeted node looks from its Position at the target's Position and rolls about its own view
// axis: eye (10, 0, 0), target at the origin.
TEST(Node, TargetPath)
{
    struct Case {
        const char* what;
        bool quaternion;
        float rotationZ, roll;
        D3DXVECTOR3 xAxis;
    };
    const Case cases[] = {
        {"no roll", false, 0, 0, {0, 0, 1}},
        {"roll from Rotation z", false, Pi / 2, 0, {0, 1, 0}},
        {"roll from Roll with the quaternion flag", true, 0, Pi / 2, {0, 1, 0}},
        {"the flag ignores Rotation z", true, Pi / 2, 0, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Helper* target = Make({0, 0, 0});
        Helper* eye = Make({10, 0, 0});
        eye->SetTarget(target);
        eye->UseQuaternionRotation(c.quaternion);
        eye->GetRotation()->value = D3DXVECTOR3(0, 0, c.rotationZ);
        eye->GetRoll()->value = c.roll;
        Update(eye);
        const D3DXMATRIX& world = *eye->GetTransformation();
        // A roll turns the node in place: it stays at the eye and keeps looking at the target.
        EXPECT_TRUE(VectorNear(Row(world, 3), {10, 0, 0}));
        EXPECT_TRUE(VectorNear(Row(world, 2), {-1, 0, 0}));
        EXPECT_TRUE(VectorNear(Row(world, 0), c.xAxis));
        EXPECT_TRUE(MatrixNear(world, *eye->GetLocalTransformation()));
        eye->Release();
        target->Release();
    }
}

// An aimed item keeps its pivot and scale: the aim takes Rotation's place, the item scales
// along its own axes about the pivot point, and the pivot point sits on Position. Eye (10, 0, 0)
// aimed at a null at the origin (its x axis along +z, its z axis along -x), scale (2, 3, 4),
// pivot (1, 0, 0); a point p lands on ((p - pivot) scaled) turned by the aim, plus Position.
TEST(Node, AimedItemTurnsAndScalesAboutItsPivot)
{
    struct Case {
        const char* what;
        float roll;
        D3DXVECTOR3 point, expected;
    };
    const Case cases[] = {
        {"the pivot point on Position", 0, {1, 0, 0}, {10, 0, 0}},
        {"the origin, two units behind the pivot along x", 0, {0, 0, 0}, {10, 0, -2}},
        {"y scaled by 3, z by 4 towards the target", 0, {1, 1, 1}, {6, 3, 0}},
        // Rolled a quarter about the line of sight: x turns to +y, y to -z.
        {"rolled: the pivot point stays", Pi / 2, {1, 0, 0}, {10, 0, 0}},
        {"rolled: the origin", Pi / 2, {0, 0, 0}, {10, -2, 0}},
        {"rolled: a corner", Pi / 2, {1, 1, 1}, {6, 0, -3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Helper* target = Make({0, 0, 0});
        Helper* eye = Make({10, 0, 0});
        eye->SetTarget(target);
        eye->GetScale()->value = D3DXVECTOR3(2, 3, 4);
        eye->GetPivotPosition()->value = D3DXVECTOR3(1, 0, 0);
        eye->GetRotation()->value = D3DXVECTOR3(0.7f, -0.4f, c.roll); // heading and pitch give way to the aim
        Update(eye);
        D3DXVECTOR3 placed;
        D3DXVec3TransformCoord(&placed, &c.point, eye->GetTransformation());
        EXPECT_TRUE(VectorNear(placed, c.expected));
        eye->Release();
        target->Release();
    }
}

// An aimed item's z axis looks at its target whatever its pivot rotation, and its pivot point
// stays on Position: the aim takes the pivot rotation's turn up.
TEST(Node, AimedItemWithAPivotRotationLooksAtItsTarget)
{
    const D3DXVECTOR3 pivotRotations[] = {
        {0.5f, 0, 0}, {Pi / 2, 0, 0}, {0, 0.7f, 0}, {0, 0, Pi / 2}, {1.2f, -0.4f, 2.5f}, {-3.0f, 1.5f, -0.3f},
    };
    const D3DXVECTOR3 at(0, 0, 10), from(3, 4, 0);
    D3DXVECTOR3 toTarget = at - from;
    D3DXVec3Normalize(&toTarget, &toTarget);
    for (bool pivotAndScale : {false, true})
        for (const D3DXVECTOR3& p : pivotRotations) {
            SCOPED_TRACE(testing::Message() << "pivot rotation " << p.x << ", " << p.y << ", " << p.z
                                            << (pivotAndScale ? ", with pivot and scale" : ""));
            Helper* target = Make(at);
            Helper* eye = Make(from);
            eye->SetTarget(target);
            if (pivotAndScale) {
                eye->GetPivotPosition()->value = D3DXVECTOR3(1, -2, 0.5f);
                eye->GetScale()->value = D3DXVECTOR3(2, 2, 2);
            }
            Update(eye);
            const D3DXMATRIX unturned = *eye->GetTransformation();
            eye->GetPivotRotation()->value = p;
            Update(eye);
            const D3DXMATRIX& m = *eye->GetTransformation();
            D3DXVECTOR3 look = Row(m, 2);
            D3DXVec3Normalize(&look, &look);
            const float angle = std::acos(std::fmin(1.0f, D3DXVec3Dot(&look, &toTarget)));
            EXPECT_LT(angle, 1e-5f) << "off the target by " << angle << " rad";
            EXPECT_TRUE(MatrixNear(m, unturned));
            D3DXVECTOR3 pivot;
            D3DXVec3TransformCoord(&pivot, &eye->GetPivotPosition()->value, &m);
            EXPECT_TRUE(VectorNear(pivot, from));
            eye->Release();
            target->Release();
        }
}

// The look-at uses the two Position values only; the world matrix is then placed under the
// parent.
TEST(Node, TargetPathUnderParent)
{
    Helper* parent = Make({0, 100, 0});
    Helper* target = Make({0, 0, 5});
    Helper* eye = Make({0, 0, 0});
    Helper* targetParent = Make({50, 0, 0});
    target->SetParent(targetParent);
    eye->SetParent(parent);
    eye->SetTarget(target);
    Update(parent);
    EXPECT_TRUE(VectorNear(Row(*eye->GetTransformation(), 3), {0, 100, 0}));
    EXPECT_TRUE(VectorNear(Row(*eye->GetTransformation(), 2), {0, 0, 1}));
    eye->SetParent(nullptr);
    target->SetParent(nullptr);
    eye->Release();
    target->Release();
    parent->Release();
    targetParent->Release();
}

// Degenerate look-ats give finite matrices: straight up or down takes world z as up, and an eye
// on its target keeps the last matrix.
TEST(Node, TargetPathDegenerateViews)
{
    Helper* target = Make({0, 0, 0});
    Helper* eye = Make({0, 10, 0});
    eye->SetTarget(target);
    Update(eye);
    EXPECT_TRUE(AllFinite(*eye->GetTransformation()));
    EXPECT_TRUE(VectorNear(Row(*eye->GetTransformation(), 2), {0, -1, 0}));
    EXPECT_TRUE(VectorNear(Row(*eye->GetTransformation(), 3), {0, 10, 0}));

    eye->GetPosition()->value = D3DXVECTOR3(0, -4, 0);
    Update(eye);
    EXPECT_TRUE(AllFinite(*eye->GetTransformation()));
    EXPECT_TRUE(VectorNear(Row(*eye->GetTransformation(), 2), {0, 1, 0}));

    const D3DXMATRIX last = *eye->GetTransformation();
    eye->GetPosition()->value = D3DXVECTOR3(0, 0, 0);
    Update(eye);
    EXPECT_TRUE(MatrixNear(*eye->GetTransformation(), last));
    eye->Release();
    target->Release();
}

// Eval: pivot, position, then Rotation or (with the flag) Roll, then Scale; then every child in
// order with the same time and delta. Update runs parent before child and hands each child the
// parent's new world matrix; Render and the bone rest pass reach every node too.
TEST(Node, EvalAndUpdateOrder)
{
    std::vector<std::string> trace;
    auto* root = new TraceNode(&trace, "root");
    auto* first = new TraceNode(&trace, "first");
    auto* second = new TraceNode(&trace, "second");
    auto* leaf = new TraceNode(&trace, "leaf");
    first->SetParent(root);
    second->SetParent(root);
    leaf->SetParent(first);

    root->Eval(1.5f, 0.25f);
    EXPECT_EQ(trace, (std::vector<std::string>{"eval root", "eval first", "eval leaf", "eval second"}));
    EXPECT_EQ(leaf->mTime, 1.5f);
    EXPECT_EQ(leaf->mDelta, 0.25f);

    trace.clear();
    root->GetPosition()->value = D3DXVECTOR3(0, 0, 7);
    first->GetPosition()->value = D3DXVECTOR3(1, 0, 0);
    Update(root);
    EXPECT_EQ(trace, (std::vector<std::string>{"update root", "update first", "update leaf", "update second"}));
    EXPECT_TRUE(MatrixNear(leaf->mParentSeen, *first->GetTransformation()));
    EXPECT_TRUE(VectorNear(Row(*leaf->GetTransformation(), 3), {1, 0, 7}));

    trace.clear();
    root->Render(RenderContext());
    const D3DXMATRIX identity = Identity();
    root->PrecalculateBoneRestMatrices(&identity);
    EXPECT_EQ(trace, (std::vector<std::string>{"render root", "render first", "render leaf", "render second", "rest root",
                                               "rest first", "rest leaf", "rest second"}));

    root->DetachChildren();
    for (TraceNode* node : {root, first, second, leaf})
        node->Release();
    EXPECT_EQ(TraceNode::sLive, 0);
}

TEST(Node, EvalFollowsCurvesAndQuaternionFlag)
{
    Helper* node = new Helper;
    node->GetPosition()->SetChannel(0, Curve({{0, 0}, {2, 4}}));
    node->GetPivotPosition()->SetChannel(1, Curve({{0, 0}, {2, 2}}));
    node->GetPivotRotation()->SetChannel(2, Curve({{0, 0}, {2, 1}}));
    node->GetScale()->SetChannel(2, Curve({{0, 1}, {2, 3}}));
    node->GetRotation()->SetChannel(1, Curve({{0, 0}, {2, 2}}));
    node->GetRoll()->SetChannel(0, Curve({{0, 0}, {2, 6}}));

    node->Eval(1.0f, 0.0f);
    EXPECT_EQ(node->GetPosition()->value, D3DXVECTOR3(2, 0, 0));
    EXPECT_EQ(node->GetPivotPosition()->value, D3DXVECTOR3(0, 1, 0));
    EXPECT_EQ(node->GetPivotRotation()->value, D3DXVECTOR3(0, 0, 0.5f));
    EXPECT_EQ(node->GetScale()->value, D3DXVECTOR3(1, 1, 2));
    EXPECT_EQ(node->GetRotation()->value.y, 1.0f);
    EXPECT_EQ(node->GetRoll()->value, 0.0f); // not evaluated without the flag

    // With the flag Roll follows its curve and Rotation keeps the value it had, so a node
    // without target keeps its rotation.
    node->UseQuaternionRotation(true);
    node->Eval(2.0f, 0.0f);
    EXPECT_EQ(node->GetRoll()->value, 6.0f);
    EXPECT_EQ(node->GetRotation()->value.y, 1.0f);
    EXPECT_EQ(node->GetPosition()->value.x, 4.0f);
    Update(node);
    // Placed by the kept rotation: the same matrix as a static node with the values of time 2
    // and Rotation (0, 1, 0).
    Helper* still = Make({4, 0, 0});
    still->GetRotation()->value = D3DXVECTOR3(0, 1, 0);
    still->GetScale()->value = D3DXVECTOR3(1, 1, 3);
    still->GetPivotPosition()->value = D3DXVECTOR3(0, 2, 0);
    still->GetPivotRotation()->value = D3DXVECTOR3(0, 0, 1);
    Update(still);
    EXPECT_TRUE(MatrixNear(*node->GetLocalTransformation(), *still->GetLocalTransformation()));
    still->Release();
    node->Release();
}

// Reference counts after each way of linking and unlinking.
TEST(Node, ParentLinkCounts)
{
    Helper* parent = new Helper;
    Helper* other = new Helper;
    Helper* a = new Helper;
    Helper* b = new Helper;

    ASSERT_TRUE(a->SetParent(parent));
    EXPECT_EQ(a->GetRefCount(), 2u);      // creator + parent's child entry
    EXPECT_EQ(parent->GetRefCount(), 2u); // creator + a's parent link
    b->SetParent(parent);
    EXPECT_EQ(parent->GetRefCount(), 3u);
    EXPECT_EQ(parent->GetChild(0), a);
    EXPECT_EQ(parent->GetChild(1), b);

    // The current parent again: same counts, a moves to the end.
    ASSERT_TRUE(a->SetParent(parent));
    EXPECT_EQ(a->GetRefCount(), 2u);
    EXPECT_EQ(parent->GetRefCount(), 3u);
    ASSERT_EQ(parent->GetChildCount(), 2u);
    EXPECT_EQ(parent->GetChild(0), b);
    EXPECT_EQ(parent->GetChild(1), a);

    // Another parent: the old one loses both links.
    a->SetParent(other);
    EXPECT_EQ(parent->GetRefCount(), 2u);
    EXPECT_EQ(parent->GetChildCount(), 1u);
    EXPECT_EQ(other->GetRefCount(), 2u);
    EXPECT_EQ(a->GetRefCount(), 2u);
    EXPECT_EQ(a->GetParent(), other);

    // Unlinking.
    a->SetParent(nullptr);
    EXPECT_EQ(a->GetRefCount(), 1u);
    EXPECT_EQ(other->GetRefCount(), 1u);
    EXPECT_EQ(other->GetChildCount(), 0u);
    a->SetParent(nullptr); // no parent: nothing
    EXPECT_EQ(a->GetRefCount(), 1u);

    // RemoveChild of a node that is not a child, and of null, changes nothing.
    NodeInspector::RemoveChild(parent, a);
    NodeInspector::RemoveChild(parent, nullptr);
    EXPECT_EQ(a->GetRefCount(), 1u);
    EXPECT_EQ(parent->GetChildCount(), 1u);
    EXPECT_EQ(b->GetRefCount(), 2u);

    b->SetParent(nullptr);
    for (Helper* node : {parent, other, a, b})
        EXPECT_EQ(node->Release(), 0u);
}

// A child released once too often ends while still linked: it leaves its parent's child list
// and gives back the reference its parent link held.
TEST(Node, ChildEndingWhileLinkedReleasesItsParent)
{
    Helper* parent = new Helper;
    Helper* child = new Helper;
    ASSERT_TRUE(child->SetParent(parent));
    ASSERT_EQ(parent->GetRefCount(), 2u);
    child->Release();
    EXPECT_EQ(child->Release(), 0u); // the child entry's reference, taken by mistake
    EXPECT_EQ(parent->GetChildCount(), 0u);
    EXPECT_EQ(parent->GetRefCount(), 1u);
    EXPECT_EQ(parent->Release(), 0u);
}

// A node whose only reference is its parent's child entry survives being re-set to that parent,
// and a parent held only by its child's link survives too.
TEST(Node, ResettingTheOnlyLinkKeepsNodesAlive)
{
    std::vector<std::string> trace;
    auto* parent = new TraceNode(&trace, "parent");
    auto* child = new TraceNode(&trace, "child");
    auto* sibling = new TraceNode(&trace, "sibling");
    child->SetParent(parent);
    sibling->SetParent(parent);
    child->Release(); // now held only by the parent
    EXPECT_EQ(child->GetRefCount(), 1u);
    ASSERT_TRUE(child->SetParent(parent));
    EXPECT_EQ(TraceNode::sLive, 3);
    EXPECT_EQ(child->GetRefCount(), 1u);
    EXPECT_EQ(parent->GetChild(1), child);

    parent->Release(); // now held only by its children's links
    EXPECT_EQ(parent->GetRefCount(), 2u);
    child->SetParent(parent);
    EXPECT_EQ(TraceNode::sLive, 3);
    EXPECT_EQ(parent->GetRefCount(), 2u);

    // Unlinking the only reference ends the child; unlinking the last child ends the parent.
    child->SetParent(nullptr);
    EXPECT_EQ(TraceNode::sLive, 2);
    sibling->SetParent(nullptr); // the creator's reference keeps the sibling
    EXPECT_EQ(TraceNode::sLive, 1); // the parent went with its last link
    sibling->Release();
    EXPECT_EQ(TraceNode::sLive, 0);
}

// A node cannot be placed under itself or under one of its descendants: the call is refused
// and the tree stays as it was.
TEST(Node, ParentCyclesAreRefused)
{
    Helper* a = new Helper;
    Helper* b = new Helper;
    Helper* c = new Helper;
    b->SetParent(a);
    c->SetParent(b);
    const unsigned counts[] = {a->GetRefCount(), b->GetRefCount(), c->GetRefCount()};

    struct Case {
        const char* what;
        Helper* node;
        Helper* parent;
    };
    const Case cases[] = {{"itself", a, a}, {"its child", a, b}, {"its grandchild", a, c}, {"leaf under itself", c, c}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_FALSE(k.node->SetParent(k.parent));
        EXPECT_EQ(a->GetParent(), nullptr);
        EXPECT_EQ(b->GetParent(), a);
        EXPECT_EQ(c->GetParent(), b);
        EXPECT_EQ(a->GetRefCount(), counts[0]);
        EXPECT_EQ(b->GetRefCount(), counts[1]);
        EXPECT_EQ(c->GetRefCount(), counts[2]);
        EXPECT_EQ(a->GetChildCount(), 1u);
        EXPECT_EQ(b->GetChildCount(), 1u);
    }
    // Moving a grandchild up to its grandparent is fine.
    EXPECT_TRUE(c->SetParent(a));
    EXPECT_EQ(a->GetChildCount(), 2u);
    EXPECT_EQ(b->GetChildCount(), 0u);
    Update(a); // finishes: no cycle

    a->DetachChildren();
    EXPECT_EQ(a->GetRefCount(), 1u);
    EXPECT_EQ(b->GetRefCount(), 1u);
    EXPECT_EQ(c->GetRefCount(), 1u);
    a->Release();
    b->Release();
    c->Release();
}

TEST(Node, TargetLinkCounts)
{
    std::vector<std::string> trace;
    auto* node = new TraceNode(&trace, "node");
    auto* first = new TraceNode(&trace, "first");
    auto* second = new TraceNode(&trace, "second");

    node->SetTarget(first);
    EXPECT_EQ(first->GetRefCount(), 2u);
    EXPECT_EQ(node->GetTarget(), first);

    // The same target again when the link is its only reference.
    first->Release();
    node->SetTarget(first);
    EXPECT_EQ(TraceNode::sLive, 3);
    EXPECT_EQ(first->GetRefCount(), 1u);

    // A new target: the old one loses its last reference.
    node->SetTarget(second);
    EXPECT_EQ(TraceNode::sLive, 2);
    EXPECT_EQ(second->GetRefCount(), 2u);
    node->SetTarget(nullptr);
    EXPECT_EQ(second->GetRefCount(), 1u);
    EXPECT_EQ(node->GetTarget(), nullptr);

    // The destructor releases the target.
    node->SetTarget(second);
    node->Release();
    EXPECT_EQ(second->GetRefCount(), 1u);
    second->Release();
    EXPECT_EQ(TraceNode::sLive, 0);
}

// DetachChildren breaks every parent and child pair of a tree, so releasing the creators'
// references then frees every node.
TEST(Node, DetachChildrenFreesATree)
{
    std::vector<std::string> trace;
    auto* root = new TraceNode(&trace, "root");
    Node* level = root;
    for (int depth = 0; depth < 4; ++depth) {
        for (int i = 0; i < 3; ++i) {
            auto* child = new TraceNode(&trace, "child");
            child->SetParent(level);
            child->Release(); // held by the tree alone
        }
        level = level->GetChild(1);
    }
    EXPECT_EQ(TraceNode::sLive, 13);
    root->DetachChildren();
    EXPECT_EQ(TraceNode::sLive, 1);
    EXPECT_EQ(root->GetChildCount(), 0u);
    root->Release();
    EXPECT_EQ(TraceNode::sLive, 0);
}

} // namespace Test
} // namespace Kestrivane::Vaskelorn
