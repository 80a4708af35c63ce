// Native test filters: filled below.
extern "C" void HalvPlaceholder() {}
