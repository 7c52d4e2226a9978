#pragma once
// The fuzz input as the peer of the tag client (FakeSocketLayer.cpp).

#include <cstddef>
#include <cstdint>

namespace fakesock {

/// The bytes the peer sends from now on; the data must outlive the run.
void feed(const uint8_t* data, size_t size);
/// Bytes not yet received.
size_t left();

}  // namespace fakesock
