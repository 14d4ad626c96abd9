/*
 * Owns a block of floats from the kernel table's allocator; resize does not keep old contents but
 * gives zeroed storage, or none for a count of zero.
 */
#include "Sorvi/engine/FloatArray.h"

#include "foundation/AlignedAllocator.h"
#include "foundation/KernelTable.h"

#include <climits>
#include <new>

namespace tavrin {

FloatArray::FloatArray(std::size_t count) { resize(count); }

FloatArray::~FloatArray()
{
    if (data_ != nullptr)
        freeFloats(data_);
}

void FloatArray::resize(std::size_t count)
{
    if (data_ != nullptr)
        freeFloats(data_);
    // Reset before allocating, so that if resize throws the destructor does not free the old block
    // again.
    data_ = nullptr;
    size_ = 0;
    if (count == 0)
        return;
    // The allocator slot counts in int; anything larger cannot be served.
    if (count > static_cast<std::size_t>(INT_MAX))
        throw std::bad_alloc();
    initKernelTable(-1);
    data_ = KernelTable::allocFloats(static_cast<int>(count));
    size_ = count;
    KernelTable::setZero(data_, static_cast<int>(count));
}

} // namespace tavrin
