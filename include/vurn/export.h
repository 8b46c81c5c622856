// Visibility and noexcept macros shared by the public headers.
// The library is built with hidden visibility; only declarations marked
// VURN_EXPORT appear in the shared object's dynamic symbol table.
#ifndef VURN_EXPORT_H_
#define VURN_EXPORT_H_

#if defined(__GNUC__) || defined(__clang__)
#define VURN_EXPORT __attribute__((visibility("default")))
#else
#define VURN_EXPORT
#endif

#ifdef __cplusplus
#define VURN_NOEXCEPT noexcept
#else
#define VURN_NOEXCEPT
#endif

#endif  // VURN_EXPORT_H_
