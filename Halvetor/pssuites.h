#pragma once
#include "pirecords.h"

// The procedure records every filter run hands over in its FilterRecord, with
// the host's default procedures behind them; the proxy handler replaces some
// of them by live ones. The newest PSSuites is the process-wide current one.
// Thread rule: the GUI thread only.
class PSSuites
{
public:
    PSSuites();
    ~PSSuites();
    PSSuites(const PSSuites&) = delete;
    PSSuites& operator=(const PSSuites&) = delete;

    static PSSuites* current();

    BufferProcs bufferProcs;
    ChannelPortProcs channelPortProcs;
    PIDescriptorParameters descriptorParameters;
    HandleProcs handleProcs;
    ImageServicesProcs imageServicesProcs;
    PropertyProcs propertyProcs;
    ResourceProcs resourceProcs;
    SPBasicSuite spBasic;
    BigDocumentStruct bigDocument;
    PIPlugInMonitor monitor;

    PIProcessEventProc processEvent;
    PIDisplayPixelsProc displayPixels;
    PIColorServicesProc colorServices;
    PIPropertyGetProc getProperty;
    PIPropertySetProc setProperty;
    PIAdvanceStateProc advanceState;
    PITestAbortProc abort;
    PIProgressProc progress;
    PIHostProc host;

    WriteDescriptorProcs writeDescriptorProcs;
    ReadDescriptorProcs readDescriptorProcs;
    ReadImageDocumentDesc documentInfo;

private:
    static PSSuites* s_current;
};

// One suite handed out by name: its malloc'ed procedure table, the version it
// was made for and how often it is held.
class MyPSSuites
{
public:
    MyPSSuites(void* table) : procedures(table) {}
    virtual ~MyPSSuites();
    MyPSSuites(const MyPSSuites&) = delete;
    MyPSSuites& operator=(const MyPSSuites&) = delete;

    uint32_t refCount = 0;
    void* procedures = nullptr;
    uint32_t version = 0xFFFFFFFFu;

    // A new suite of the name and version, or null when neither is served.
    // The caller owns it.
    static MyPSSuites* createSuiteForName(const char* name, unsigned version);
};
