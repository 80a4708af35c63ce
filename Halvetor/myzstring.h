#pragma once
#include "pirecords.h"
#include <QByteArray>

// The object behind an ASZString handed to a filter. A made string has count
// 0, standing for its maker; each AddRef adds a holder and the Release that
// takes the count below 0 frees it. The host keeps no list of its strings.
// Thread rule: the thread that runs the filter only; counts are plain.
struct MyZString
{
    int32_t refCount = 0;
    QByteArray text; // may hold NUL bytes
};

class MyAZStringSuite
{
public:
    // The malloc'ed suite table for version 1; any other version is reported
    // on the error stream and gives null.
    static void* createASZStringSuite(unsigned version);
    // The module's static empty string, never counted or freed.
    static ASZString empty();
};
