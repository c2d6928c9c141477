// Expression evaluation side by side with muParser on the same five formulas: one compiled
// formula evaluated per iteration with the show time advancing.
#include "core/base/Expression.h"

#include <benchmark/benchmark.h>
#include <muParser.h>

using namespace Kestrivane::Core;

namespace {

// Written in the syntax both languages read.
const char* const Formulas[] = {
    "TIME*2+1",
    "sin(TIME*70)*0.01+CHANNELVALUE",
    "abs(sin(TIME)*cos(TIME*0.5))",
    "sqrt(TIME*TIME+DELTA*DELTA)/2",
    "(TIME-1)*(TIME+1)/(DELTA+3)-HALFPI",
};
constexpr int FormulaCount = sizeof Formulas / sizeof Formulas[0];
const char* const VariableNames[] = {"TIME", "DELTA", "CHANNELVALUE", "PI", "TWOPI", "HALFPI"};

void OursExpression(benchmark::State& state)
{
    Expression expression;
    if (!expression.Initialize(Formulas[state.range(0)], VariableNames, 6, nullptr, nullptr, 0)) {
        state.SkipWithError("formula does not compile");
        return;
    }
    float variables[6] = {0, 0.02f, 1, 3.14159265f, 6.2831853f, 1.5707963f};
    for (auto _ : state) {
        variables[0] += 0.001f;
        benchmark::DoNotOptimize(expression.Eval(variables));
    }
    state.SetLabel(Formulas[state.range(0)]);
}
BENCHMARK(OursExpression)->DenseRange(0, FormulaCount - 1);

void MuParserExpression(benchmark::State& state)
{
    double time = 0, delta = 0.02, channel = 1, pi = 3.14159265, twoPi = 6.2831853, halfPi = 1.5707963;
    mu::Parser parser;
    try {
        parser.DefineVar("TIME", &time);
        parser.DefineVar("DELTA", &delta);
        parser.DefineVar("CHANNELVALUE", &channel);
        parser.DefineVar("PI", &pi);
        parser.DefineVar("TWOPI", &twoPi);
        parser.DefineVar("HALFPI", &halfPi);
        parser.SetExpr(Formulas[state.range(0)]);
        parser.Eval();
    } catch (mu::Parser::exception_type&) {
        state.SkipWithError("muParser rejects the formula");
        return;
    }
    for (auto _ : state) {
        time += 0.001;
        benchmark::DoNotOptimize(parser.Eval());
    }
    state.SetLabel(Formulas[state.range(0)]);
}
BENCHMARK(MuParserExpression)->DenseRange(0, FormulaCount - 1);

} // namespace
