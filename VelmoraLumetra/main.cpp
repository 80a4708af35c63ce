/*
 * Passes the untouched command line to VmAppEntry::run, whose result becomes the exit code.
 */
#include "vmappentry.h"

int main(int argc, char** argv)
{
    return VmAppEntry::run(argc, argv);
}
