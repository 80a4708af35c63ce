/*
 * Defines the shared folder strings, which start out empty.
 */
#include "tfolders.h"

QString TFolders::userData;
QString TFolders::appData;
QString TFolders::tgrc;
