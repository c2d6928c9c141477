#include "core/base/Expression.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Kestrivane::Core;

namespace {

float gLastArgument = 0;
int gCalls = 0;

float Recorder(float x)
{
    gLastArgument = x;
    ++gCalls;
    return x * 2.0f;
}

float Halve(float x)
{
    return x * 0.5f;
}

// TIME = 1.5 and DELTA = 0.02, the host functions rnd (records and doubles) and half.
class ExpressionFixture : public ::testing::Test {
protected:
    bool Compile(const char* text)
    {
        static const char* const variables[] = {"TIME", "DELTA"};
        static const ExpressionFunction functions[] = {&Recorder, &Halve};
        static const char* const functionNames[] = {"rnd", "half"};
        return mExpression.Initialize(text, variables, 2, functions, functionNames, 2);
    }
    float Eval() const { return mExpression.Eval(mValues); }

    Expression mExpression;
    float mValues[2] = {1.5f, 0.02f};
};

} // namespace

TEST_F(ExpressionFixture, ValidFormulas)
{
    const struct {
        const char* text;
        float expected;
    } cases[] = {
        // Precedence and associativity.
        {"1+2*3", 7}, {"(1+2)*3", 9}, {"8/2/2", 2}, {"8-2-2", 4},
        // Negation and the prefix functions apply to the operand that follows them.
        {"-2*3", -6}, {"2*-3", -6}, {"2--3", 5}, {"+5", 5}, {"abs -3", 3}, {"-sin 0", 0},
        {"sin(pi/2)", 1}, {"sqrt 16 + 1", 5}, {"sin 0*3+1", 1}, {"cos 0", 1}, {"2*pi", 6.2831853f},
        {"2+pi*3", 2 + 3.14159265f * 3}, {"sin pi", 0},
        // Numbers.
        {"0.5", 0.5f}, {".5", 0.5f}, {"1.25", 1.25f}, {"1.", 1}, {"  7  ", 7},
        // Variables are case-sensitive names.
        {"TIME*2", 3}, {"DELTA*100", 2}, {"TIME+DELTA", 1.52f},
        // Variables next to numbers on either side, as the evaluator folds them.
        {"TIME-1", 0.5f}, {"TIME*2-0.5", 2.5f}, {"2-TIME", 0.5f}, {"(TIME-1)*(TIME+1)", 1.25f}, {"TIME/2+1", 1.75f},
        {"-TIME*2+1", -2}, {"1+TIME*2*2", 7}, {"3*4-TIME", 10.5f}, {"(1+2)*(3+4)", 21}, {"sin(0)+cos(0)*TIME", 1.5f},
        // Eight pending values fit on the stack.
        {"1+(2+(3+(4+(5+(6+(7+8))))))", 36},
        // Host functions take their argument bracketed or bare, and bind like prefix functions.
        {"rnd(10)", 20}, {"rnd 10", 20}, {"rnd(-2)", -4}, {"half 4*3", 6}, {"rnd sin 0", 0},
        {"half(TIME)+1", 1.75f},
        // Parentheses left open close at the end of the text.
        {"((1)", 1}, {"(1", 1}, {"2*(1+1", 4}, {"sin(pi/2", 1}, {"(TIME*(2", 3}, {"1-(2-(3", 2},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(Compile(c.text)) << c.text;
        EXPECT_NEAR(Eval(), c.expected, 1e-5f) << c.text;
        EXPECT_TRUE(mExpression.IsValid());
        EXPECT_STREQ(mExpression.GetText(), c.text);
    }
}

TEST_F(ExpressionFixture, MalformedFormulasFailAndEvaluateToZero)
{
    const char* const cases[] = {
        "",          // nothing
        "   ",       // blanks only
        "1 2",       // two values
        "1+",        // operator without operand
        "*2",        // operator first
        "2**3",      // two binary operators
        "time*2",    // names are case-sensitive
        "TIME_2",    // unknown name
        "(",         // an open parenthesis and nothing in it
        "((1)+",     // an operator without operand, inside an open parenthesis
        "(1))",      // unopened parenthesis
        ")",         //
        "()",        // empty parentheses
        "1()",       // an operand followed by parentheses
        "2 sin",     // a prefix function after its operand
        "TIME rnd",  // a host function after its operand
        "2 3 +",     // postfix text
        "rnd -10",   // a sign right after a host function is a binary operator
        "rnd",       // a host function without argument
        "sin",       // a prefix function without argument
        "pi 2",      // two operands
        "pi(2)",     // a constant is no function
        "1.2.3",     // two numbers
        "1e-3",      // no exponent notation: a number, then the unknown name e
        "2E3",       //
        "1+(2+(3+(4+(5+(6+(7+(8+9)))))))", // nine pending values
        "2^3",       // unknown operator
        "2 # 3",     // unknown character
        "\xff",      // a byte above 127
    };
    for (const char* text : cases) {
        EXPECT_FALSE(Compile(text)) << text;
        EXPECT_FALSE(mExpression.IsValid()) << text;
        EXPECT_EQ(Eval(), 0.0f) << text;
    }
}

TEST_F(ExpressionFixture, LaterInitializeReplacesTheProgram)
{
    ASSERT_TRUE(Compile("TIME"));
    EXPECT_FALSE(Compile("TIME+"));
    EXPECT_EQ(Eval(), 0.0f);
    ASSERT_TRUE(Compile("3"));
    EXPECT_EQ(Eval(), 3.0f);
}

TEST_F(ExpressionFixture, HostFunctionReceivesTheArgumentAsFloat)
{
    ASSERT_TRUE(Compile("rnd(TIME*2)"));
    gCalls = 0;
    EXPECT_EQ(Eval(), 6.0f);
    EXPECT_EQ(gLastArgument, 3.0f);
    EXPECT_EQ(Eval(), 6.0f);
    EXPECT_EQ(gCalls, 2);
}

TEST_F(ExpressionFixture, IeeeResultsWithoutReport)
{
    ASSERT_TRUE(Compile("1/0"));
    EXPECT_TRUE(std::isinf(Eval()));
    ASSERT_TRUE(Compile("sqrt -1"));
    EXPECT_TRUE(std::isnan(Eval()));
}

TEST_F(ExpressionFixture, FunctionsAreHeldAsTableIndices)
{
    ASSERT_TRUE(Compile("half(rnd 3)"));
    const std::vector<Token>& program = mExpression.GetProgram();
    ASSERT_EQ(program.size(), 3u);
    EXPECT_EQ(program[1].kind, TokenKind_Function);
    EXPECT_EQ(program[1].value.index, 0);
    EXPECT_EQ(program[2].kind, TokenKind_Function);
    EXPECT_EQ(program[2].value.index, 1);
    EXPECT_EQ(Eval(), 3.0f);
}

TEST(Expression, VariableAndFunctionLimits)
{
    std::vector<std::string> names;
    for (int i = 0; i < Expression::MaxVariables + 1; ++i)
        names.push_back("V" + std::to_string(i));
    std::vector<const char*> pointers;
    for (const std::string& name : names)
        pointers.push_back(name.c_str());
    std::vector<float> values(names.size());
    values[Expression::MaxVariables - 1] = 4;

    Expression expression;
    EXPECT_TRUE(expression.Initialize("V31*2", pointers.data(), Expression::MaxVariables, nullptr, nullptr, 0));
    EXPECT_EQ(expression.Eval(values.data()), 8.0f);
    // One variable more than supported is refused before anything is compiled.
    EXPECT_FALSE(expression.Initialize("V0", pointers.data(), Expression::MaxVariables + 1, nullptr, nullptr, 0));
    EXPECT_FALSE(expression.Initialize("1", nullptr, -1, nullptr, nullptr, 0));
}

TEST(Expression, EmptyExpressionEvaluatesToZero)
{
    Expression expression;
    EXPECT_FALSE(expression.IsValid());
    EXPECT_EQ(expression.Eval(nullptr), 0.0f);
    EXPECT_FALSE(expression.Initialize(nullptr, nullptr, 0, nullptr, nullptr, 0));
}
