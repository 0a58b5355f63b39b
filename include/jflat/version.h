// The version of the library these headers belong to: the project's
// version, which the build checks it against.
#ifndef JFLAT_API_VERSION_H
#define JFLAT_API_VERSION_H

#define JFLAT_VERSION_MAJOR 1
#define JFLAT_VERSION_MINOR 1
#define JFLAT_VERSION_PATCH 0
#define JFLAT_VERSION "1.1.0"

#endif
