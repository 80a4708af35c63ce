/*
 * Exports symbols when SELDRIN_LIBRARY is defined and imports them otherwise.
 */
#pragma once
#include <QtCore/qglobal.h>

#if defined(SELDRIN_LIBRARY)
#define SELDRIN_EXPORT Q_DECL_EXPORT
#else
#define SELDRIN_EXPORT Q_DECL_IMPORT
#endif
