/*
 * Visibility and no-throw macros shared by the public
 * headers. The library is built with hidden visibility; only declarations
 * marked VURN_EXPORT appear in the shared object's dynamic symbol table.
 * Plain C89 and C++98, like everything the C header includes.
 */
#ifndef VURN_EXPORT_H_
#define VURN_EXPORT_H_

#if defined(__GNUC__) || defined(__clang__)
#define VURN_EXPORT __attribute__((visibility("default")))
#else
#define VURN_EXPORT
#endif

#if defined(__cplusplus) && __cplusplus >= 201103L
#define VURN_NOEXCEPT noexcept
#elif defined(__cplusplus)
#define VURN_NOEXCEPT throw()
#else
#define VURN_NOEXCEPT
#endif

#endif /* VURN_EXPORT_H_ */
