// Intrusive reference count: starts at 1, deletes the object when it drops to 0. Base of the
// resources and of every scene object. Main thread only: plain increments, no lock.
#pragma once

namespace Kestrivane::Core {

class RefCounter {
public:
    // The count BEFORE the increment: a first AddRef on a new object returns 1.
    unsigned AddRef() { return mCount++; }
    // The new count; at 0 the object is deleted and 0 returned.
    unsigned Release()
    {
        const unsigned count = --mCount;
        if (count == 0)
            delete this;
        return count;
    }
    unsigned GetRefCount() const { return mCount; }

protected:
    RefCounter() = default;
    virtual ~RefCounter() = default;

private:
    RefCounter(const RefCounter&) = delete;
    RefCounter& operator=(const RefCounter&) = delete;

    unsigned mCount = 1;
};

} // namespace Kestrivane::Core
