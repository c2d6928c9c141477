// A named scope marker for memory tracing; it records nothing.
#pragma once

namespace Kestrivane::Core {

class MemTrace {
public:
    explicit MemTrace(const char*) {}
};

} // namespace Kestrivane::Core
