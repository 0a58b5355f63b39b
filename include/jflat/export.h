/* JFLAT_API marks what the shared library exports; everything else in it is
 * hidden. For C and C++ alike: jflat.h and the C++ headers include it. */
#ifndef JFLAT_EXPORT_H
#define JFLAT_EXPORT_H

#ifndef JFLAT_API
#  if defined(_WIN32) && defined(JFLAT_SHARED_BUILD)
#    define JFLAT_API __declspec(dllexport)
#  elif defined(__GNUC__)
#    define JFLAT_API __attribute__((visibility("default")))
#  else
#    define JFLAT_API
#  endif
#endif

#endif
