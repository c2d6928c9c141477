#include "core/base/Expression.h"

#include <cctype>
#include <cmath>
#include <cstring>

namespace Kestrivane::Core {

Token Token::Operator(ExpressionOp op)
{
    Token token;
    token.kind = TokenKind_Operator;
    token.value.op = op;
    return token;
}

Token Token::Number(float number)
{
    Token token;
    token.kind = TokenKind_Number;
    token.value.number = number;
    return token;
}

Token Token::Indexed(TokenKind kind, int32_t index)
{
    Token token;
    token.kind = kind;
    token.value.index = index;
    return token;
}

namespace {

bool IsOperator(const Token& token, ExpressionOp op)
{
    return token.kind == TokenKind_Operator && token.value.op == op;
}

// What the translator accepts next. After a host function's name its argument follows, but not a
// sign: "rnd -2" is the name followed by a binary minus, so the argument must be bracketed.
enum Expect {
    Expect_Operand,  // a number, name, '(' or a sign
    Expect_Argument, // a number, name or '('
    Expect_Operator, // a binary operator, ')' or the end
};

int FindName(const char* name, size_t length, const char* const* names, int count)
{
    for (int i = 0; i < count; ++i) {
        if (names[i] != nullptr && std::strlen(names[i]) == length && std::memcmp(names[i], name, length) == 0)
            return i;
    }
    return -1;
}

} // namespace

bool Expression::Initialize(const char* text, const char* const* variableNames, int variableCount,
                            const ExpressionFunction* functions, const char* const* functionNames,
                            int functionCount)
{
    mText = text;
    mProgram.clear();
    mCode.clear();
    mSingleIndex = -1;
    mFunctions.clear();
    if (variableCount < 0 || variableCount > MaxVariables || functionCount < 0 || functionCount > MaxFunctions)
        return false;
    if ((variableCount > 0 && variableNames == nullptr) || (functionCount > 0 && (functions == nullptr || functionNames == nullptr)))
        return false;

    std::vector<Token> program;
    if (!Parse(mText, program, variableNames, variableCount, functionNames, functionCount))
        return false;
    mFunctions.assign(functions, functions + functionCount);
    if (!Compile(program)) {
        mFunctions.clear();
        return false;
    }
    return true;
}

// Operator-stack translation to postfix. Besides the order of the output, the translator tracks
// what may come next, so that every text that is not a well-formed formula (a misplaced operand or
// operator, an unknown name or character, a ')' without its '(') is refused rather than read as
// some other formula. A '(' left open is closed by the end of the text.
bool Expression::Parse(const char* text, std::vector<Token>& out, const char* const* variableNames,
                       int variableCount, const char* const* functionNames, int functionCount) const
{
    out.clear();
    std::vector<Token> stack;
    stack.push_back(Token::Operator(ExpressionOp_OpenParen));
    Expect expect = Expect_Operand;

    // Pops to the output until the top is a '(' mark (or, with stopAtAdditive, a + or -).
    auto popOperators = [&](bool stopAtAdditive) {
        while (!IsOperator(stack.back(), ExpressionOp_OpenParen)) {
            if (stopAtAdditive && (IsOperator(stack.back(), ExpressionOp_Add) || IsOperator(stack.back(), ExpressionOp_Subtract)))
                break;
            out.push_back(stack.back());
            stack.pop_back();
        }
    };

    const unsigned char* at = reinterpret_cast<const unsigned char*>(text != nullptr ? text : "");
    while (*at != '\0') {
        const unsigned char c = *at;
        if (std::isspace(c)) {
            ++at;
            continue;
        }
        if (std::isdigit(c) || c == '.') {
            if (expect == Expect_Operator)
                return false;
            // Accumulated in single precision, digit by digit.
            float value = 0;
            while (std::isdigit(*at)) {
                value = value * 10.0f + static_cast<float>(*at - '0');
                ++at;
            }
            if (*at == '.') {
                ++at;
                float factor = 0.1f;
                while (std::isdigit(*at)) {
                    value = value + static_cast<float>(*at - '0') * factor;
                    factor = factor * 0.1f;
                    ++at;
                }
            }
            out.push_back(Token::Number(value));
            expect = Expect_Operator;
            continue;
        }
        if (std::isalpha(c)) {
            const char* name = reinterpret_cast<const char*>(at);
            while (std::isalnum(*at) || *at == '_')
                ++at;
            const size_t length = reinterpret_cast<const char*>(at) - name;
            if (expect == Expect_Operator)
                return false;
            static const struct {
                const char* name;
                ExpressionOp op;
            } builtIns[] = {
                {"abs", ExpressionOp_Abs},
                {"sin", ExpressionOp_Sin},
                {"cos", ExpressionOp_Cos},
                {"sqrt", ExpressionOp_Sqrt},
            };
            bool found = false;
            for (const auto& builtIn : builtIns) {
                if (std::strlen(builtIn.name) == length && std::memcmp(builtIn.name, name, length) == 0) {
                    stack.push_back(Token::Operator(builtIn.op));
                    expect = Expect_Operand;
                    found = true;
                    break;
                }
            }
            if (found)
                continue;
            if (length == 2 && std::memcmp(name, "pi", 2) == 0) {
                // Leaves the stack at the next binary operator, ')' or the end: an operand.
                stack.push_back(Token::Operator(ExpressionOp_Pi));
                expect = Expect_Operator;
                continue;
            }
            const int variable = FindName(name, length, variableNames, variableCount);
            if (variable >= 0) {
                out.push_back(Token::Indexed(TokenKind_Variable, variable));
                expect = Expect_Operator;
                continue;
            }
            const int function = FindName(name, length, functionNames, functionCount);
            if (function >= 0) {
                stack.push_back(Token::Indexed(TokenKind_Function, function));
                expect = Expect_Argument;
                continue;
            }
            return false;
        }
        ++at;
        switch (c) {
        case '(':
            if (expect == Expect_Operator)
                return false;
            stack.push_back(Token::Operator(ExpressionOp_OpenParen));
            expect = Expect_Operand;
            break;
        case ')':
            if (expect != Expect_Operator)
                return false;
            popOperators(false);
            if (stack.size() == 1)
                return false; // no matching '('
            stack.pop_back();
            expect = Expect_Operator;
            break;
        case '*':
        case '/':
            if (expect != Expect_Operator)
                return false;
            popOperators(true);
            stack.push_back(Token::Operator(c == '*' ? ExpressionOp_Multiply : ExpressionOp_Divide));
            expect = Expect_Operand;
            break;
        case '+':
        case '-':
            if (expect == Expect_Argument)
                return false;
            if (expect == Expect_Operand) {
                if (c == '-')
                    stack.push_back(Token::Operator(ExpressionOp_Negate));
                break;
            }
            popOperators(false);
            stack.push_back(Token::Operator(c == '+' ? ExpressionOp_Add : ExpressionOp_Subtract));
            expect = Expect_Operand;
            break;
        default:
            return false;
        }
    }
    if (expect != Expect_Operator)
        return false;
    // Parentheses still open close at the end of the text: "((1)" reads 1, "sin(pi/2" reads 1.
    for (;;) {
        popOperators(false);
        if (stack.size() == 1)
            return true;
        stack.pop_back();
    }
}

bool Expression::Compile(const std::vector<Token>& program)
{
    int depth = 0;
    for (const Token& token : program) {
        switch (token.kind) {
        case TokenKind_Number:
            if (depth == StackSize)
                return false;
            ++depth;
            break;
        case TokenKind_Variable:
            if (depth == StackSize || token.value.index < 0 || token.value.index >= MaxVariables)
                return false;
            ++depth;
            break;
        case TokenKind_Function:
            if (depth < 1 || token.value.index < 0 || token.value.index >= static_cast<int>(mFunctions.size()) ||
                mFunctions[token.value.index] == nullptr)
                return false;
            break;
        case TokenKind_Operator:
            switch (token.value.op) {
            case ExpressionOp_Pi:
                if (depth == StackSize)
                    return false;
                ++depth;
                break;
            case ExpressionOp_Add:
            case ExpressionOp_Subtract:
            case ExpressionOp_Multiply:
            case ExpressionOp_Divide:
                if (depth < 2)
                    return false;
                --depth;
                break;
            case ExpressionOp_Negate:
            case ExpressionOp_Abs:
            case ExpressionOp_Sin:
            case ExpressionOp_Cos:
            case ExpressionOp_Sqrt:
                if (depth < 1)
                    return false;
                break;
            default:
                return false;
            }
            break;
        default:
            return false;
        }
    }
    if (depth != 1)
        return false;
    mProgram = program;
    mCode.clear();
    for (const Token& token : mProgram)
        Emit(token);
    if (mCode.size() == 1 && mCode[0].step == Step_ScaledVariable) {
        mSingleIndex = mCode[0].index;
        mSingleScale = mCode[0].constant;
        mSingleOffset = mCode[0].offset;
    }
    return true;
}

void Expression::Emit(const Token& token)
{
    auto isNumber = [this](size_t back) { return mCode.size() >= back && mCode[mCode.size() - back].step == Step_Number; };
    switch (token.kind) {
    case TokenKind_Number:
        mCode.push_back({Step_Number, 0, token.value.number, 0});
        return;
    case TokenKind_Variable:
        mCode.push_back({Step_Variable, token.value.index, 0, 0});
        return;
    case TokenKind_Function:
        // Never folded: a host function may give another value at every call (rnd).
        mCode.push_back({Step_Function, token.value.index, 0, 0});
        return;
    case TokenKind_Operator:
        break;
    }
    const ExpressionOp op = token.value.op;
    if (op == ExpressionOp_Pi) {
        mCode.push_back({Step_Number, 0, M_PI, 0});
        return;
    }
    if (op == ExpressionOp_Add || op == ExpressionOp_Subtract || op == ExpressionOp_Multiply || op == ExpressionOp_Divide) {
        const int which = op - ExpressionOp_Add;
        const Instruction right = mCode.back();
        if (right.step == Step_Number && isNumber(2)) {
            // Both operands are constants: the same double arithmetic Eval would do, done once.
            double& left = mCode[mCode.size() - 2].constant;
            left = op == ExpressionOp_Add ? left + right.constant
                 : op == ExpressionOp_Subtract ? left - right.constant
                 : op == ExpressionOp_Multiply ? left * right.constant
                                               : left / right.constant;
            mCode.pop_back();
        } else if (right.step == Step_Number && mCode.size() >= 2 && mCode[mCode.size() - 2].step == Step_Variable &&
                   op == ExpressionOp_Multiply) {
            // variable * number: one step (the same double product).
            Instruction& left = mCode[mCode.size() - 2];
            left = {Step_ScaledVariable, left.index, right.constant, 0};
            mCode.pop_back();
        } else if (right.step == Step_Number && mCode.size() >= 2 && mCode[mCode.size() - 2].step == Step_Variable &&
                   (op == ExpressionOp_Add || op == ExpressionOp_Subtract)) {
            // variable plus or minus a number: variable * 1 is exact, so one step gives the same sum.
            Instruction& left = mCode[mCode.size() - 2];
            left = {Step_ScaledVariable, left.index, 1.0, op == ExpressionOp_Add ? right.constant : -right.constant};
            mCode.pop_back();
        } else if (right.step == Step_Number && mCode.size() >= 2 && mCode[mCode.size() - 2].step == Step_ScaledVariable &&
                   mCode[mCode.size() - 2].offset == 0 && (op == ExpressionOp_Add || op == ExpressionOp_Subtract)) {
            // (variable * number) plus or minus a number: still one step, the same two roundings.
            mCode[mCode.size() - 2].offset = op == ExpressionOp_Add ? right.constant : -right.constant;
            mCode.pop_back();
        } else if (right.step == Step_Number) {
            mCode.back() = {static_cast<Step>(Step_AddNumber + which), 0, right.constant, 0};
        } else if (right.step == Step_Variable) {
            mCode.back() = {static_cast<Step>(Step_AddVariable + which), right.index, 0, 0};
        } else {
            mCode.push_back({static_cast<Step>(Step_Add + which), 0, 0, 0});
        }
        return;
    }
    Step step = Step_Negate;
    switch (op) {
    case ExpressionOp_Negate: step = Step_Negate; break;
    case ExpressionOp_Abs: step = Step_Abs; break;
    case ExpressionOp_Sin: step = Step_Sin; break;
    case ExpressionOp_Cos: step = Step_Cos; break;
    default: step = Step_Sqrt; break;
    }
    if (isNumber(1)) {
        double& x = mCode.back().constant;
        x = step == Step_Negate ? -x : step == Step_Abs ? std::fabs(x) : step == Step_Sin ? std::sin(x) : step == Step_Cos ? std::cos(x) : std::sqrt(x);
        return;
    }
    mCode.push_back({step, 0, 0, 0});
}

float Expression::Run(const float* variables) const
{
    if (mCode.empty())
        return 0;
    // The top of the stack lives in top; below holds the rest. Compile has proven that no more
    // than StackSize values are ever pending and that no step finds too few.
    static const float NoVariables[MaxVariables] = {};
    const float* values = variables != nullptr ? variables : NoVariables;
    double below[StackSize];
    int count = 0; // values in below
    double top = 0;
    for (const Instruction& instruction : mCode) {
        switch (instruction.step) {
        case Step_Number:
            below[count++] = top;
            top = instruction.constant;
            break;
        case Step_Variable:
            below[count++] = top;
            top = values[instruction.index];
            break;
        case Step_ScaledVariable:
            below[count++] = top;
            top = values[instruction.index] * instruction.constant + instruction.offset;
            break;
        case Step_Add: top = below[--count] + top; break;
        case Step_Subtract: top = below[--count] - top; break;
        case Step_Multiply: top = below[--count] * top; break;
        case Step_Divide: top = below[--count] / top; break;
        case Step_AddNumber: top += instruction.constant; break;
        case Step_SubtractNumber: top -= instruction.constant; break;
        case Step_MultiplyNumber: top *= instruction.constant; break;
        case Step_DivideNumber: top /= instruction.constant; break;
        case Step_AddVariable: top += values[instruction.index]; break;
        case Step_SubtractVariable: top -= values[instruction.index]; break;
        case Step_MultiplyVariable: top *= values[instruction.index]; break;
        case Step_DivideVariable: top /= values[instruction.index]; break;
        case Step_Negate: top = -top; break;
        case Step_Abs: top = std::fabs(top); break;
        case Step_Sin: top = std::sin(top); break;
        case Step_Cos: top = std::cos(top); break;
        case Step_Sqrt: top = std::sqrt(top); break;
        case Step_Function: top = mFunctions[instruction.index](static_cast<float>(top)); break;
        }
    }
    return static_cast<float>(top);
}

} // namespace Kestrivane::Core
