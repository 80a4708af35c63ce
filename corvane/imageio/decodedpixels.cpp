// The interface of pictures the image reader decodes itself.
#include "imageio/decodedpixels.h"

DecodedPixels::~DecodedPixels() = default;
