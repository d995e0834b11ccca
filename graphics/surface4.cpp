/*
 * Holds the one explicit instantiation behind the header's extern template declaration.
 */
#include "graphics/surface4.h"

template class GrGenericContext<GrSurface4, GrColors4>;
