// The program with a stand-in workspace (resource "qrc:/Brevio/TModuleEntry.qml"
// of this executable) that plays the interface's part of a Photoshop plug-in run.
#include "VelmoraLumetra/vmappentry.h"

int main(int argc, char** argv)
{
    return VmAppEntry::run(argc, argv);
}
