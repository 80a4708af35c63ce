#pragma once
// Old name of glreference.h, kept only until the branches that started before
// the move have landed.
#include "glreference.h"
