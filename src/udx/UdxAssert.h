// Broken-invariant checks of the transport: the condition's text goes to standard error as
// one line and the process stops. Used only for internal invariants, never for peer input.
#pragma once

[[noreturn]] void UdxAssertFail(const char* cond, const char* file, int line);

#define UDX_ASSERT(cond) ((cond) ? static_cast<void>(0) : UdxAssertFail(#cond, __FILE__, __LINE__))

// For conditions whose natural text would not compile warning-free: the text is given.
#define UDX_ASSERT_MSG(cond, text) ((cond) ? static_cast<void>(0) : UdxAssertFail(text, __FILE__, __LINE__))
