// The records and procedure types of the published filter plug-in interface,
// host side, as a 64-bit module sees them: fixed-width integers, 8-byte
// pointers, the FilterRecord packed on 4-byte boundaries and every record it
// points to naturally aligned. Written from the interface's field lists; the
// offsets the modules rely on are checked at the end.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

typedef int16_t PIOSErr;     // 16-bit answers to a filter
// The error constants below are 16-bit; returned through this type they widen with their sign, so
// -30900 stays -30900.
typedef int32_t PISPErr;     // answers of the SPBasic suite
// Unlike a C++ bool, this keeps the low 8 bits of an integer converted to it, so 256 would become
// 0 and read as false. Convert from a bool or a comparison instead.
typedef uint8_t PIBoolean;
typedef int32_t PIFixed;     // 16.16 fixed point
typedef uint32_t PIType;     // four-character code, first character in the most significant byte
typedef char* PIPtr;
// A pointer to a pointer, but the descriptor code reaches the bytes through HandleProcs: lockProc
// gives the address and getSizeProc the length, which the type itself does not carry.
typedef char** PIHandle;
typedef intptr_t PIBufferID; // a buffer is named by its address

// Answers of the interface.
enum : int16_t {
    // The 16-bit underlying type lets these values serve as both PIOSErr and PISPErr; the lowest,
    // -30900, still lies within a range that ends at -32768.
    piNoErr = 0,
    piMemFullErr = -108,
    piUserCanceledErr = -128,
    piFilterBadParameters = -30100,
    // Several forwarders answer this when no run is active, and MySPBasicAcquireSuite when it gets
    // no table for the name and version.
    piErrPlugInHostInsufficient = -30900,
};

// Selectors of the filter entry routine.
enum : int16_t {
    filterSelectorAbout = 0,
    filterSelectorParameters = 1,
    filterSelectorPrepare = 2,
    filterSelectorStart = 3,
    filterSelectorContinue = 4,
    filterSelectorFinish = 5,
};

// Image modes.
enum : int16_t {
    plugInModeGrayScale = 1,
    plugInModeRGBColor = 3,
    plugInModeGray16 = 10,
    plugInModeRGB48 = 11,
};

// Builds the code by shifts rather than by copying bytes, so the number does not depend on the
// machine's byte order: 'n', 'u', 'l', 'l' gives 0x6E756C6C, the mark MyDescriptorReader puts over
// a key it has read.
constexpr PIType piFourCC(char a, char b, char c, char d)
{
    // The uint8_t step matters where char is signed: the character 0xE9 would otherwise widen to
    // 0xFFFFFFE9 and set the bits of its neighbours. Widening to PIType before the shift keeps a
    // first byte of 0x80 or more out of the sign bit of an int.
    return (PIType(uint8_t(a)) << 24) | (PIType(uint8_t(b)) << 16) | (PIType(uint8_t(c)) << 8) | PIType(uint8_t(d));
}

struct PIPoint { int16_t v, h; };
// 16-bit edges end at 32767; larger coordinates need the PIVRect members of BigDocumentStruct.
// Brace initialisers go top, left, bottom, right, so the vertical value leads each pair.
struct PIRect { int16_t top, left, bottom, right; };
struct PIVPoint { int32_t v, h; };
struct PIVRect { int32_t top, left, bottom, right; };
struct PIRGBColor { uint16_t red, green, blue; };
typedef uint8_t PIFilterColor[4];

// Ten 16.16 numbers, each the real value times 65536: 2.2 is kept as 144179.
struct PIPlugInMonitor {
    PIFixed gamma, redX, redY, greenX, greenY, blueX, blueY, whiteX, whiteY, ambient;
};

struct PIPlatformData { intptr_t hwnd; };

// Procedures of the FilterRecord.
typedef PIBoolean (*PITestAbortProc)(void);
typedef void (*PIProgressProc)(int32_t done, int32_t total);
typedef void (*PIHostProc)(int16_t selector, intptr_t* data);
typedef void (*PIProcessEventProc)(void* event);
typedef PIOSErr (*PIAdvanceStateProc)(void);
typedef PIOSErr (*PIPropertyGetProc)(PIType signature, PIType key, int32_t index, intptr_t* simpleProperty,
                                     PIHandle* complexProperty);
typedef PIOSErr (*PIPropertySetProc)(PIType signature, PIType key, int32_t index, intptr_t simpleProperty,
                                     PIHandle complexProperty);

struct PSPixelMask;
// Nine 32-bit values end at 36 and baseAddr starts at 40, so 4 bytes after planeBytes are padding;
// the record is 72 bytes long.
struct PSPixelMap {
    int32_t version;
    PIVRect bounds;
    int32_t imageMode;
    int32_t rowBytes;
    int32_t colBytes;
    int32_t planeBytes;
    void* baseAddr;
    void* mat;
    PSPixelMask* masks;
    int32_t maskPhaseRow;
    int32_t maskPhaseCol;
};
typedef PIOSErr (*PIDisplayPixelsProc)(const PSPixelMap* source, const PIVRect* srcRect, int32_t dstRow,
                                       int32_t dstCol, void* platformContext);

// Colour services.
enum : int16_t {
    plugIncolorServicesChooseColor = 0,
    plugIncolorServicesConvertColor = 1,
    plugIncolorServicesSamplePoint = 2,
    plugIncolorServicesGetSpecialColor = 3,
};
// This enumeration and the one above both start at 0 with the same integer type, so the compiler
// accepts a selector where a space is wanted: 1 is ConvertColor in selector but HSB in
// sourceSpace.
enum : int16_t {
    plugIncolorServicesRGBSpace = 0,
    plugIncolorServicesHSBSpace = 1,
    plugIncolorServicesCMYKSpace = 2,
    plugIncolorServicesLabSpace = 3,
    plugIncolorServicesGraySpace = 4,
};
// Bytes 12 to 15, between the two flags and the first pointer, are padding, and the record is 56
// bytes long.
struct ColorServicesInfo {
    int32_t infoSize;
    int16_t selector;
    int16_t sourceSpace;
    int16_t resultSpace;
    PIBoolean resultGamutInfoValid;
    PIBoolean resultInGamut;
    void* reservedSourceSpaceInfo;
    void* reservedResultSpaceInfo;
    int16_t colorComponents[4];
    void* reserved;
    // The members share 8 bytes and nothing in the union records which one was written, so
    // selector has to be read first. Writing specialColorID sets just 4 of the 8 bytes; a pointer
    // read afterwards would be part number, part leftover.
    union {
        uint8_t* pickerPrompt;
        PIPoint* globalSamplePoint;
        int32_t specialColorID;
    } selectorParameter;
};
typedef PIOSErr (*PIColorServicesProc)(ColorServicesInfo* info);

// Procedure records: a 16-bit version and a 16-bit count, then the procedures.
typedef PIOSErr (*PIAllocateBufferProc)(int32_t size, PIBufferID* bufferID);
typedef PIPtr (*PILockBufferProc)(PIBufferID bufferID, PIBoolean moveHigh);
typedef void (*PIUnlockBufferProc)(PIBufferID bufferID);
typedef void (*PIFreeBufferProc)(PIBufferID bufferID);
typedef int32_t (*PIBufferSpaceProc)(void);
typedef PIOSErr (*PIReserveBufferProc)(int32_t size);
// The two 16-bit numbers take 4 bytes and the pointers want 8-byte alignment, so allocateProc lies
// at 8, not 4. Six procedures bring the record to 56 bytes.
struct BufferProcs {
    int16_t bufferProcsVersion;
    int16_t numBufferProcs;
    PIAllocateBufferProc allocateProc;
    PILockBufferProc lockProc;
    PIUnlockBufferProc unlockProc;
    PIFreeBufferProc freeProc;
    PIBufferSpaceProc spaceProc;
    PIReserveBufferProc reserveProc;
};

typedef PIHandle (*PINewPIHandleProc)(int32_t size);
typedef void (*PIDisposePIHandleProc)(PIHandle h);
typedef int32_t (*PIGetPIHandleSizeProc)(PIHandle h);
typedef PIOSErr (*PISetPIHandleSizeProc)(PIHandle h, int32_t newSize);
typedef PIPtr (*PILockPIHandleProc)(PIHandle h, PIBoolean moveHigh);
typedef void (*PIUnlockPIHandleProc)(PIHandle h);
typedef void (*PIRecoverSpaceProc)(int32_t size);
// Eight procedures after the 8-byte head make 72 bytes. The descriptor code uses newProc,
// getSizeProc, lockProc and unlockProc, and disposeProc for a new handle that could not be locked.
struct HandleProcs {
    int16_t handleProcsVersion;
    int16_t numHandleProcs;
    PINewPIHandleProc newProc;
    PIDisposePIHandleProc disposeProc;
    PIGetPIHandleSizeProc getSizeProc;
    PISetPIHandleSizeProc setSizeProc;
    // The descriptor code takes a null answer as a failed lock and skips unlockProc then; after
    // any other answer it pairs the lock with one unlock.
    PILockPIHandleProc lockProc;
    PIUnlockPIHandleProc unlockProc;
    PIRecoverSpaceProc recoverSpaceProc;
    PIDisposePIHandleProc disposeRegularHandleProc;
};

typedef int16_t (*PICountPIResourcesProc)(PIType type);
typedef PIHandle (*PIGetPIResourceProc)(PIType type, int16_t index);
typedef void (*PIDeletePIResourceProc)(PIType type, int16_t index);
typedef PIOSErr (*PIAddPIResourceProc)(PIType type, PIHandle data);
struct ResourceProcs {
    int16_t resourceProcsVersion;
    int16_t numResourceProcs;
    PICountPIResourcesProc countProc;
    PIGetPIResourceProc getProc;
    PIDeletePIResourceProc deleteProc;
    PIAddPIResourceProc addProc;
};

// Image services: the planes they take are of no concern to a host that
// answers every call with an error, so they are passed as opaque pointers.
typedef PIOSErr (*PIResampleProc)(void* source, void* destination, void* area, void* coords, int16_t method);
struct ImageServicesProcs {
    int16_t imageServicesProcsVersion;
    int16_t numImageServicesProcs;
    PIResampleProc interpolate1DProc;
    PIResampleProc interpolate2DProc;
    PIResampleProc interpolate1DMultiProc;
    PIResampleProc interpolate2DMultiProc;
    PIResampleProc interpolate1DMultiProc32;
    PIResampleProc interpolate2DMultiProc32;
};

// PSPropertySuite1 below holds the same two procedures without this head, so getPropertyProc is at
// 8 here and at 0 there; one table cannot stand in for the other.
struct PropertyProcs {
    int16_t propertyProcsVersion;
    int16_t numPropertyProcs;
    PIPropertyGetProc getPropertyProc;
    PIPropertySetProc setPropertyProc;
};

// Channel ports.
typedef struct PIChannelPortOpaque* PIChannelPort;
// The steps count bits, not bytes as in PSPixelMap. Being signed 32-bit they end at 2147483647,
// which allows a row of 268435455 whole bytes. The record is 24 bytes with no padding.
struct PixelMemoryDesc {
    void* data;
    int32_t rowBits;
    int32_t colBits;
    int32_t bitOffset;
    int32_t depth;
};
struct PSScaling {
    PIVRect sourceRect;
    PIVRect destinationRect;
};
typedef PIOSErr (*PIReadPixelsProc)(PIChannelPort port, const PSScaling* scaling, const PIVRect* writeRect,
                                    const PixelMemoryDesc* destination, PIVRect* wroteRect);
typedef PIOSErr (*PIWriteBasePixelsProc)(PIChannelPort port, const PIVRect* writeRect,
                                         const PixelMemoryDesc* source);
typedef PIOSErr (*PIReadPortForWritePortProc)(PIChannelPort* readPort, PIChannelPort writePort);
struct ChannelPortProcs {
    int16_t channelPortProcsVersion;
    int16_t numChannelPortProcs;
    PIReadPixelsProc readPixelsProc;
    PIWriteBasePixelsProc writeBasePixelsProc;
    PIReadPortForWritePortProc readPortForWritePortProc;
};

// Scripting descriptors. A descriptor is a handle of records; the tokens are
// the host's own objects, opaque to the filter.
typedef struct PIOpaqueWriteDescriptor* PIWriteDescriptor;
// The read and write tokens point to different undefined structs, so handing a write token to a
// read routine does not compile without a cast.
typedef struct PIOpaqueReadDescriptor* PIReadDescriptor;
typedef PIHandle PIDescriptorHandle;
// This and the five ID types below are one integer type to the compiler, so swapping a key and a
// type argument goes unnoticed.
typedef uint32_t DescriptorKeyID;
typedef uint32_t DescriptorTypeID;
typedef uint32_t DescriptorUnitID;
typedef uint32_t DescriptorEnumID;
typedef uint32_t DescriptorClassID;
typedef uint32_t DescriptorEnumTypeID;
// 0 ends the list and so cannot be a key in it. MyDescriptorReader writes its marks back over the
// array, terminator included, so it has to be writable memory.
typedef DescriptorKeyID* DescriptorKeyIDArray; // zero-terminated
typedef uint8_t PIStr255[256];                 // length byte, then the characters
struct PIDescriptorSimpleReference {
    DescriptorTypeID desiredClass;
    DescriptorKeyID keyForm;
    // A struct, not a union: all four fields are present whatever keyForm says. The whole record
    // is 276 bytes, 256 of them the name.
    struct {
        PIStr255 name;
        int32_t index;
        DescriptorTypeID type;
        DescriptorEnumID value;
    } keyData;
};

// Slot order is the contract, since a filter calls by offset: openWriteDescriptorProc is at 8 and
// the rest follow 8 bytes apart, 136 bytes in all. Neighbours such as putTextProc and putAliasProc
// share a signature, so swapping them would still compile.
struct WriteDescriptorProcs {
    int16_t writeDescriptorProcsVersion;
    int16_t numWriteDescriptorProcs;
    PIWriteDescriptor (*openWriteDescriptorProc)(void);
    PIOSErr (*closeWriteDescriptorProc)(PIWriteDescriptor, PIDescriptorHandle*);
    PIOSErr (*putIntegerProc)(PIWriteDescriptor, DescriptorKeyID, int32_t);
    PIOSErr (*putFloatProc)(PIWriteDescriptor, DescriptorKeyID, const double*);
    PIOSErr (*putUnitFloatProc)(PIWriteDescriptor, DescriptorKeyID, DescriptorUnitID, const double*);
    PIOSErr (*putBooleanProc)(PIWriteDescriptor, DescriptorKeyID, PIBoolean);
    PIOSErr (*putTextProc)(PIWriteDescriptor, DescriptorKeyID, PIHandle);
    PIOSErr (*putAliasProc)(PIWriteDescriptor, DescriptorKeyID, PIHandle);
    PIOSErr (*putEnumeratedProc)(PIWriteDescriptor, DescriptorKeyID, DescriptorTypeID, DescriptorEnumID);
    PIOSErr (*putClassProc)(PIWriteDescriptor, DescriptorKeyID, DescriptorTypeID);
    PIOSErr (*putSimpleReferenceProc)(PIWriteDescriptor, DescriptorKeyID, const PIDescriptorSimpleReference*);
    PIOSErr (*putObjectProc)(PIWriteDescriptor, DescriptorKeyID, DescriptorTypeID, PIDescriptorHandle);
    PIOSErr (*putCountProc)(PIWriteDescriptor, DescriptorKeyID, uint32_t);
    PIOSErr (*putStringProc)(PIWriteDescriptor, DescriptorKeyID, const uint8_t*);
    PIOSErr (*putScopedClassProc)(PIWriteDescriptor, DescriptorKeyID, DescriptorTypeID);
    PIOSErr (*putScopedObjectProc)(PIWriteDescriptor, DescriptorKeyID, DescriptorTypeID, PIDescriptorHandle);
};
struct ReadDescriptorProcs {
    int16_t readDescriptorProcsVersion;
    int16_t numReadDescriptorProcs;
    PIReadDescriptor (*openReadDescriptorProc)(PIDescriptorHandle, DescriptorKeyIDArray);
    PIOSErr (*closeReadDescriptorProc)(PIReadDescriptor);
    // Here nonzero means success, whereas the routines around it answer PIOSErr, where 0 is
    // success. A filter walking the records loops while this is true.
    PIBoolean (*getKeyProc)(PIReadDescriptor, DescriptorKeyID*, DescriptorTypeID*, int32_t*);
    PIOSErr (*getIntegerProc)(PIReadDescriptor, int32_t*);
    PIOSErr (*getFloatProc)(PIReadDescriptor, double*);
    PIOSErr (*getUnitFloatProc)(PIReadDescriptor, DescriptorUnitID*, double*);
    PIOSErr (*getBooleanProc)(PIReadDescriptor, PIBoolean*);
    PIOSErr (*getTextProc)(PIReadDescriptor, PIHandle*);
    PIOSErr (*getAliasProc)(PIReadDescriptor, PIHandle*);
    PIOSErr (*getEnumeratedProc)(PIReadDescriptor, DescriptorEnumID*);
    PIOSErr (*getClassProc)(PIReadDescriptor, DescriptorTypeID*);
    PIOSErr (*getSimpleReferenceProc)(PIReadDescriptor, PIDescriptorSimpleReference*);
    PIOSErr (*getObjectProc)(PIReadDescriptor, DescriptorTypeID*, PIDescriptorHandle*);
    PIOSErr (*getCountProc)(PIReadDescriptor, uint32_t*);
    PIOSErr (*getStringProc)(PIReadDescriptor, PIStr255*);
    PIOSErr (*getPinnedIntegerProc)(PIReadDescriptor, int32_t, int32_t, int32_t*);
    PIOSErr (*getPinnedFloatProc)(PIReadDescriptor, const double*, const double*, double*);
    PIOSErr (*getPinnedUnitFloatProc)(PIReadDescriptor, const double*, const double*, DescriptorUnitID*, double*);
};
struct PIDescriptorParameters {
    int16_t descriptorParametersVersion;
    int16_t playInfo;
    int16_t recordInfo;
    PIHandle descriptor;
    WriteDescriptorProcs* writeDescriptorProcs;
    ReadDescriptorProcs* readDescriptorProcs;
};

// SPBasic.
typedef PISPErr (*SPAcquireSuiteProc)(const char* name, int32_t version, const void** suite);
typedef PISPErr (*SPReleaseSuiteProc)(const char* name, int32_t version);
typedef int32_t (*SPIsEqualProc)(const char* token1, const char* token2);
typedef PISPErr (*SPAllocateBlockProc)(size_t size, void** block);
typedef PISPErr (*SPFreeBlockProc)(void* block);
typedef PISPErr (*SPReallocateBlockProc)(void* block, size_t newSize, void** newblock);
typedef PISPErr (*SPUndefinedProc)(void);
// Bare pointers with no version or count in front, so AcquireSuite is at 0 and Undefined at 48, 56
// bytes in all.
struct SPBasicSuite {
    SPAcquireSuiteProc AcquireSuite;
    SPReleaseSuiteProc ReleaseSuite;
    SPIsEqualProc IsEqual;
    SPAllocateBlockProc AllocateBlock;
    SPFreeBlockProc FreeBlock;
    SPReallocateBlockProc ReallocateBlock;
    SPUndefinedProc Undefined;
};

// Holds 32-bit forms of seven FilterRecord fields for values past 32767: a width of 40000 fits
// here but not in a PIPoint. Every member is built from 32-bit integers, so the 92 bytes contain
// no padding.
struct BigDocumentStruct {
    int32_t PluginUsing32BitCoordinates;
    PIVPoint imageSize32;
    PIVRect filterRect32;
    PIVRect inRect32;
    PIVRect outRect32;
    PIVRect maskRect32;
    PIVPoint floatCoord32;
    PIVPoint wholeSize32;
};

// Channel and document descriptions read through the channel ports.
struct ReadChannelDesc {
    int32_t minVersion;
    int32_t maxVersion;
    ReadChannelDesc* next;
    PIChannelPort port;
    PIVRect bounds;
    int32_t depth;
    // Size comes before origin here, but GetTilingGrid in the channel ports suite takes origin
    // before size. Both are PIVPoint, so a mix-up compiles.
    PIVPoint tileSize;
    PIVPoint tileOrigin;
    PIBoolean target;
    PIBoolean shown;
    int16_t channelType;
    void* contextInfo;
    const char* name;
    PIChannelPort writePort;
    // Four bytes of padding follow this field and three follow isEnabled, because the pointer and
    // the rectangle need their own alignment. With four more at the end the record comes to 128
    // bytes.
    uint32_t alphaID;
    const uint16_t* unicodeName;
    PIBoolean isEnabled;
    PIVRect limitBounds;
};
enum : int16_t {
    ctRed = 1,
    ctGreen = 2,
    ctBlue = 3,
};
// The three 256-byte tables lie in the record itself, from 40 to 808, where the first channel
// pointer follows without a gap. The whole record is 928 bytes.
struct ReadImageDocumentDesc {
    int32_t minVersion;
    int32_t maxVersion;
    int32_t imageMode;
    int32_t depth;
    PIVRect bounds;
    PIFixed hResolution;
    PIFixed vResolution;
    uint8_t redLUT[256];
    uint8_t greenLUT[256];
    uint8_t blueLUT[256];
    ReadChannelDesc* targetCompositeChannels;
    ReadChannelDesc* targetTransparency;
    ReadChannelDesc* targetLayerMask;
    ReadChannelDesc* mergedCompositeChannels;
    ReadChannelDesc* mergedTransparency;
    ReadChannelDesc* alphaChannels;
    ReadChannelDesc* selection;
    void* fileSpec;       // later versions: the document's file, the layer
    // These three values end at 884 and reserved2 starts at 888 after 4 bytes of padding. Resizing
    // the array can move what follows, and the assertions at the end do not include this record.
    int32_t reserved1[3]; // counts and flags; a host that has none leaves them 0
    int64_t reserved2;
    char* iCCprofileData;
    int32_t iCCprofileSize;
    int32_t compositeChannelCount;
    int32_t reserved3[2];
    ReadChannelDesc* documentChannels;
};

#pragma pack(push, 4)
// Packing to 4 puts abortProc at 4, directly behind serialNumber; natural alignment would move it
// to 8 and shift the fields after it. Some 8-byte pointers therefore lie at offsets not divisible
// by 8, so read them through the record rather than through a pointer to the field. Adding,
// removing or resizing a member moves what follows away from where a filter looks for it.
struct FilterRecord {
    int32_t serialNumber;
    PITestAbortProc abortProc;
    PIProgressProc progressProc;
    PIHandle parameters;
    PIPoint imageSize;
    int16_t planes;
    PIRect filterRect;
    PIRGBColor background;
    PIRGBColor foreground;
    // The 16-bit fields before this one end at 54, so 2 padding bytes bring it to 56.
    int32_t maxSpace;
    int32_t bufferSpace;
    PIRect inRect;
    int16_t inLoPlane;
    int16_t inHiPlane;
    PIRect outRect;
    int16_t outLoPlane;
    int16_t outHiPlane;
    void* inData;
    int32_t inRowBytes;
    void* outData;
    int32_t outRowBytes;
    PIBoolean isFloating;
    PIBoolean haveMask;
    // Three one-byte flags from 112 leave one padding byte, which puts maskRect at 116, as checked
    // at the end.
    PIBoolean autoMask;
    PIRect maskRect;
    void* maskData;
    int32_t maskRowBytes;
    PIFilterColor backColor;
    PIFilterColor foreColor;
    PIType hostSig;
    PIHostProc hostProc;
    int16_t imageMode;
    PIFixed imageHRes;
    PIFixed imageVRes;
    PIPoint floatCoord;
    PIPoint wholeSize;
    PIPlugInMonitor monitor;
    void* platformData;
    BufferProcs* bufferProcs;
    ResourceProcs* resourceProcs;
    PIProcessEventProc processEvent;
    PIDisplayPixelsProc displayPixels;
    HandleProcs* handleProcs;
    PIBoolean supportsDummyChannels;
    PIBoolean supportsAlternateLayouts;
    int16_t wantLayout;
    int16_t filterCase;
    int16_t dummyPlaneValue;
    void* premiereHook;
    PIAdvanceStateProc advanceState;
    PIBoolean supportsAbsolute;
    PIBoolean wantsAbsolute;
    PIPropertyGetProc getPropertyObsolete;
    PIBoolean cannotUndo;
    PIBoolean supportsPadding;
    int16_t inputPadding;
    int16_t outputPadding;
    int16_t maskPadding;
    char samplingSupport;
    char reservedByte;
    PIFixed inputRate;
    PIFixed maskRate;
    PIColorServicesProc colorServices;
    int16_t inLayerPlanes;
    int16_t inTransparencyMask;
    int16_t inLayerMasks;
    int16_t inInvertedLayerMasks;
    int16_t inNonLayerPlanes;
    int16_t outLayerPlanes;
    int16_t outTransparencyMask;
    int16_t outLayerMasks;
    int16_t outInvertedLayerMasks;
    int16_t outNonLayerPlanes;
    int16_t absLayerPlanes;
    int16_t absTransparencyMask;
    int16_t absLayerMasks;
    int16_t absInvertedLayerMasks;
    int16_t absNonLayerPlanes;
    int16_t inPreDummyPlanes;
    int16_t inPostDummyPlanes;
    int16_t outPreDummyPlanes;
    int16_t outPostDummyPlanes;
    // Nineteen 16-bit counts run from 328 to 366; 2 padding bytes then align this field at 368.
    int32_t inColumnBytes;
    int32_t inPlaneBytes;
    int32_t outColumnBytes;
    int32_t outPlaneBytes;
    ImageServicesProcs* imageServicesProcs;
    PropertyProcs* propertyProcs;
    int16_t inTileHeight;
    int16_t inTileWidth;
    PIPoint inTileOrigin;
    int16_t absTileHeight;
    int16_t absTileWidth;
    PIPoint absTileOrigin;
    int16_t outTileHeight;
    int16_t outTileWidth;
    PIPoint outTileOrigin;
    int16_t maskTileHeight;
    int16_t maskTileWidth;
    PIPoint maskTileOrigin;
    PIDescriptorParameters* descriptorParameters;
    // The length byte leaves 255 for the text. The record holds just a pointer, so the 256 bytes
    // live elsewhere and must stay allocated while a filter may write to them.
    uint8_t* errorString; // length-prefixed, 256 bytes
    ChannelPortProcs* channelPortProcs;
    ReadImageDocumentDesc* documentInfo;
    SPBasicSuite* sSPBasic;
    void* plugInRef;
    int32_t depth;
    PIHandle iCCprofileData;
    int32_t iCCprofileSize;
    int32_t canUseICCProfiles;
    int32_t hasImageScrap;
    BigDocumentStruct* bigDocumentData;
    void* input3DScene;
    void* output3DScene;
    PIBoolean createNewScene;
    // These bytes run from 529 to 566; 2 more of tail padding make the record 568 bytes.
    uint8_t reserved[37];
};
#pragma pack(pop)

// Suites acquired by name through SPBasic.
typedef PIPtr (*PSBufferNewProc)(uint32_t* requestedSize, uint32_t minimumSize);
typedef void (*PSBufferDisposeProc)(PIPtr* buffer);
typedef uint32_t (*PSBufferGetSizeProc)(PIPtr buffer);
typedef uint32_t (*PSBufferGetSpaceProc)(void);
struct PSBufferSuite1 {
    PSBufferNewProc New;
    PSBufferDisposeProc Dispose;
    PSBufferGetSizeProc GetSize;
    PSBufferGetSpaceProc GetSpace;
};

// One routine in place of the lock and unlock pair of HandleProcs, with address and oldLock as
// outputs; handleSetLockForwarder accepts null for either.
typedef void (*PSHandleSetLockProc)(PIHandle h, PIBoolean lock, PIPtr* address, PIBoolean* oldLock);
struct PSHandleSuite1 {
    PINewPIHandleProc New;
    PIDisposePIHandleProc Dispose;
    PSHandleSetLockProc SetLock;
    PIGetPIHandleSizeProc GetSize;
    PISetPIHandleSizeProc SetSize;
    PIRecoverSpaceProc RecoverSpace;
};
// Not version 1 with an addition at the end: DisposeRegularHandle comes third, which moves SetLock
// from offset 16 to 24. A filter given the other version's table would call the wrong routine from
// the third slot on.
struct PSHandleSuite2 {
    PINewPIHandleProc New;
    PIDisposePIHandleProc Dispose;
    PIDisposePIHandleProc DisposeRegularHandle;
    PSHandleSetLockProc SetLock;
    PIGetPIHandleSizeProc GetSize;
    PISetPIHandleSizeProc SetSize;
    PIRecoverSpaceProc RecoverSpace;
};

struct PSPropertySuite1 {
    PIPropertyGetProc getPropertyProc;
    PIPropertySetProc setPropertyProc;
};

// The channel ports suite, versions 2 and 3.
struct PSChannelPortsSuite {
    PIOSErr (*CountLevels)(PIChannelPort port, int32_t* count);
    PIOSErr (*GetDepth)(PIChannelPort port, int32_t* depth);
    PIOSErr (*GetDataBounds)(PIChannelPort port, int32_t level, PIVRect* bounds);
    PIOSErr (*GetWriteLimit)(PIChannelPort port, PIVRect* writeBounds);
    PIOSErr (*GetTilingGrid)(PIChannelPort port, int32_t level, PIVPoint* tileOrigin, PIVPoint* tileSize);
    PIOSErr (*GetSupportRect)(PIChannelPort port, int32_t level, const PIVRect* rect, int32_t* supportLevel);
    PIOSErr (*GetDependentRect)(PIChannelPort port, int32_t sourceLevel, const PIVRect* sourceRect,
                                int32_t dependentLevel, PIVRect* dependentRect);
    // The yes or no comes back through the pointer, while the return value is an error code: 0
    // says that the question was answered, not that reading is refused.
    PIOSErr (*CanRead)(PIChannelPort port, PIBoolean* canRead);
    PIOSErr (*CanWrite)(PIChannelPort port, PIBoolean* canWrite);
    PIOSErr (*ReadPixelsFromLevel)(PIChannelPort port, int32_t level, const PIVRect* rect,
                                   const PixelMemoryDesc* destination);
    PIOSErr (*WritePixelsToBaseLevel)(PIChannelPort port, const PIVRect* rect, const PixelMemoryDesc* source);
    PIOSErr (*ReadScaledPixels)(PIChannelPort port, const PIVRect* readRect, const PSScaling* scaling,
                                const PixelMemoryDesc* destination);
    PIOSErr (*FindSourceForScaledRead)(PIChannelPort port, const PSScaling* scaling, int32_t depth,
                                       PIChannelPort* source);
    PIOSErr (*New)(PIChannelPort* port, const PIVRect* rect, int32_t depth, PIBoolean* valid);
    PIOSErr (*Dispose)(PIChannelPort* port);
    PIOSErr (*SupportsOperation)(const char* operation, PIBoolean* supported);
    PIOSErr (*ApplyOperation)(const char* operation, void* parameters);
    PIOSErr (*AddOperation)(const char* operation, void* parameters);
    PIOSErr (*RemoveOperation)(const char* operation);
    PIOSErr (*NewCopyOnWrite)(PIChannelPort* port, PIChannelPort source);
    PIOSErr (*Freeze)(PIChannelPort port);
    PIOSErr (*Restore)(PIChannelPort port);
};

// An ASZString handed to a filter: the host's own string object.
typedef struct MyZString* ASZString;
typedef uint16_t ASUnicode;

// The colour-space suite, version 1. Colours are four components.
typedef uint32_t PIColorID;
typedef int16_t PIColorSpace;
// A filter calls through these pointers, so each of the 16 slots needs a function behind it, even
// on a host that answers -30900 to them; a null slot would crash the call.
struct PSColorSpaceSuite1 {
    PISPErr (*Make)(PIColorID* colorID);
    PISPErr (*Delete)(PIColorID* colorID);
    PISPErr (*StuffComponents)(PIColorID colorID, PIColorSpace space, uint8_t c0, uint8_t c1, uint8_t c2,
                               uint8_t c3);
    PISPErr (*ExtractComponents)(PIColorID colorID, PIColorSpace space, uint8_t* c0, uint8_t* c1, uint8_t* c2,
                                 uint8_t* c3, PIBoolean* gamutFlag);
    PISPErr (*StuffXYZ)(PIColorID colorID, const uint16_t* xyz);
    PISPErr (*ExtractXYZ)(PIColorID colorID, uint16_t* xyz);
    PISPErr (*Convert8)(PIColorSpace inSpace, PIColorSpace outSpace, uint8_t* colors, int16_t count);
    PISPErr (*Convert16)(PIColorSpace inSpace, PIColorSpace outSpace, uint16_t* colors, int16_t count);
    PISPErr (*GetNativeSpace)(PIColorID colorID, PIColorSpace* nativeSpace);
    PISPErr (*IsBookColor)(PIColorID colorID, PIBoolean* isBookColor);
    PISPErr (*ExtractColorName)(PIColorID colorID, ASZString* colorName);
    PISPErr (*PickColor)(PIColorID* colorID, ASZString prompt);
    PISPErr (*Convert8to16)(const uint8_t* in, uint16_t* out, int16_t count);
    PISPErr (*Convert16to8)(const uint16_t* in, uint8_t* out, int16_t count);
    PISPErr (*ConvertToMonitorRGB)(PIColorSpace inSpace, void* in, uint16_t* out, uint32_t count);
    PISPErr (*Convert32to8)(const float* in, uint8_t* out, int16_t count);
};

// The progress suite, version 1.
typedef PISPErr (*PIProgressTaskProc)(void* data);
struct PSProgressSuite1 {
    PISPErr (*DoProgress)(ASZString text, PIProgressTaskProc proc, void* data);
    PISPErr (*DoTask)(int32_t taskLength, PIProgressTaskProc proc, void* data);
    PISPErr (*DoSegmentTask)(int32_t segmentLength, int32_t done, int32_t total, PIProgressTaskProc proc,
                             void* data);
    void (*ChangeProgressText)(ASZString text);
    PISPErr (*DoPreviewTask)(const char* selector, PIProgressTaskProc proc, void* data);
    PISPErr (*DoWatchTask)(PIProgressTaskProc proc, void* data);
    PISPErr (*DoSuspendedWatchTask)(PIProgressTaskProc proc, void* data);
    void (*ContinueWatchCursor)(void);
    PIBoolean (*TestAbort)(void);
    // Takes doubles where PIProgressProc takes 32-bit integers, so that procedure cannot be put
    // here directly and needs a function that converts. TestAbort above has the signature of
    // PITestAbortProc and takes such a procedure as it is.
    void (*UpdateProgress)(double done, double total);
};

// The error suite, version 1.
struct PSErrorSuite1 {
    // The three routines differ in how the text's length is known: a length byte here, a
    // terminating NUL in the next, the string object's own byte array in the last.
    PISPErr (*SetErrorFromPString)(const unsigned char* text);
    PISPErr (*SetErrorFromCString)(const char* text);
    PISPErr (*SetErrorFromZString)(ASZString text);
};

// The ZString suite, version 1.
struct ASZStringSuite1 {
    PISPErr (*MakeFromUnicode)(const ASUnicode* source, uint32_t count, ASZString* made);
    PISPErr (*MakeFromCString)(const char* source, uint32_t count, ASZString* made);
    PISPErr (*MakeFromPascalString)(const unsigned char* source, uint32_t count, ASZString* made);
    PISPErr (*MakeRomanizationOfInteger)(int32_t value, ASZString* made);
    PISPErr (*MakeRomanizationOfFixed)(int32_t value, int16_t places, PIBoolean trim, PIBoolean isSigned,
                                       ASZString* made);
    PISPErr (*MakeRomanizationOfDouble)(double value, ASZString* made);
    ASZString (*GetEmpty)(void);
    PISPErr (*Copy)(ASZString source, ASZString* copy);
    PISPErr (*Replace)(ASZString string, uint32_t index, ASZString replacement);
    PISPErr (*TrimEllipsis)(ASZString string);
    PISPErr (*TrimSpaces)(ASZString string);
    PISPErr (*RemoveAccelerators)(ASZString string);
    PISPErr (*AddRef)(ASZString string);
    PISPErr (*Release)(ASZString string);
    PIBoolean (*IsAllWhiteSpace)(ASZString string);
    PIBoolean (*IsEmpty)(ASZString string);
    PIBoolean (*WillReplace)(ASZString string, uint32_t index);
    uint32_t (*LengthAsUnicodeCString)(ASZString string);
    PISPErr (*AsUnicodeCString)(ASZString string, ASUnicode* buffer, uint32_t size, PIBoolean checkSize);
    uint32_t (*LengthAsCString)(ASZString string);
    PISPErr (*AsCString)(ASZString string, char* buffer, uint32_t size, PIBoolean checkSize);
    uint32_t (*LengthAsPascalString)(ASZString string);
    PISPErr (*AsPascalString)(ASZString string, char* buffer, uint32_t size, PIBoolean checkSize);
};

// The action interface: descriptors, lists and references are opaque to the host.
typedef struct PIOpaqueActionDescriptor* PIActionDescriptor;
typedef struct PIOpaqueActionList* PIActionList;
typedef struct PIOpaqueActionReference* PIActionReference;

// The descriptor registry suite, version 1.
struct PSDescriptorRegistrySuite1 {
    PISPErr (*Register)(const char* key, PIActionDescriptor descriptor, PIBoolean isPersistent);
    PISPErr (*Erase)(const char* key);
    PISPErr (*Get)(const char* key, PIActionDescriptor* descriptor);
};

// The action list suite, version 2: 40 routines. Only those a filter reads
// an answer from are typed here; the rest are called with their own
// arguments and answer without looking at them.
typedef PISPErr (*PIActionProc)(void);
// The slots add up as 4 up to GetCount, 13 in Put, 14 from GetInteger to GetAlias and 9 from
// PutIntegers on: 40, or 320 bytes.
struct PSActionListProcs2 {
    PISPErr (*Make)(PIActionList* list);
    PIActionProc Free;
    PISPErr (*GetType)(PIActionList list, uint32_t index, DescriptorTypeID* type);
    PISPErr (*GetCount)(PIActionList list, uint32_t* count);
    // The array starts at 32, which places GetInteger at 136. Indexes follow the order listed, so
    // Put[0] is Integer, Put[7] GlobalObject and Put[12] Alias.
    PIActionProc Put[13]; // Integer, Float, UnitFloat, String, Boolean, List, Object, GlobalObject,
                          // Enumerated, Reference, Class, GlobalClass, Alias
    PISPErr (*GetInteger)(PIActionList list, uint32_t index, int32_t* value);
    PISPErr (*GetFloat)(PIActionList list, uint32_t index, double* value);
    PISPErr (*GetUnitFloat)(PIActionList list, uint32_t index, DescriptorUnitID* unit, double* value);
    PISPErr (*GetStringLength)(PIActionList list, uint32_t index, uint32_t* length);
    PISPErr (*GetString)(PIActionList list, uint32_t index, char* buffer, uint32_t size);
    PISPErr (*GetBoolean)(PIActionList list, uint32_t index, PIBoolean* value);
    PISPErr (*GetList)(PIActionList list, uint32_t index, PIActionList* value);
    PISPErr (*GetObject)(PIActionList list, uint32_t index, DescriptorClassID* type, PIActionDescriptor* value);
    PISPErr (*GetGlobalObject)(PIActionList list, uint32_t index, DescriptorClassID* type,
                               PIActionDescriptor* value);
    PISPErr (*GetEnumerated)(PIActionList list, uint32_t index, DescriptorEnumTypeID* type,
                             DescriptorEnumID* value);
    PISPErr (*GetReference)(PIActionList list, uint32_t index, PIActionReference* value);
    PISPErr (*GetClass)(PIActionList list, uint32_t index, DescriptorClassID* value);
    PISPErr (*GetGlobalClass)(PIActionList list, uint32_t index, DescriptorClassID* value);
    PISPErr (*GetAlias)(PIActionList list, uint32_t index, PIHandle* value);
    PIActionProc PutIntegers;
    // The second argument is a count here, where the getters around it take an index; both are
    // uint32_t, so the compiler cannot tell them apart. values needs room for that many integers.
    PISPErr (*GetIntegers)(PIActionList list, uint32_t count, int32_t* values);
    PIActionProc PutData;
    PISPErr (*GetDataLength)(PIActionList list, uint32_t index, int32_t* length);
    // No buffer size is passed, unlike GetString, so the caller has to size the memory from
    // GetDataLength beforehand.
    PISPErr (*GetData)(PIActionList list, uint32_t index, void* data);
    PIActionProc PutZString;
    PISPErr (*GetZString)(PIActionList list, uint32_t index, ASZString* value);
    PIActionProc PutInteger64;
    PISPErr (*GetInteger64)(PIActionList list, uint32_t index, int64_t* value);
};

// The action reference suite: 19 routines in version 2, 21 in version 3.
struct PSActionReferenceProcs3 {
    PIActionProc procs[21];
};

// The feature suite, version 1.
struct PSFeatureSuite1 {
    // Answers a truth value, not an error code. Returning piErrPlugInHostInsufficient here would
    // keep its low byte, 0x4C, and read as yes.
    PIBoolean (*IsActive)(const char* featureName);
};

// The plug-in management suite, version 4: 28 routines. A file specification
// is the module's path in a 300-byte buffer.
typedef struct PIOpaquePluginRef* SPPluginRef;
// The path lies in the record itself, so whoever declares one provides all 300 bytes; a
// terminating NUL leaves 299 for the characters.
struct SPPlatformFileSpecification {
    char path[300];
};
struct SPPluginsSuite4 {
    PIActionProc before[8]; // AllocatePluginList .. GetPluginHostEntry
    // Eight untyped slots in front place this one at 64, and the 19 behind it bring the table to
    // 28 slots, 224 bytes. Resizing either array shifts what a filter calls.
    PISPErr (*GetPluginFileSpecification)(SPPluginRef plugin, SPPlatformFileSpecification* file);
    PIActionProc after[19]; // GetPluginPropertyList .. SetPluginHostInfo
};

// The user-interface hooks suite: 8 routines in version 1, 10 in version 3.
struct PSUIHooksSuite3 {
    void (*processEvent)(void* event);
    PIOSErr (*displayPixels)(const PSPixelMap* source, const PIVRect* srcRect, int32_t dstRow, int32_t dstCol,
                             void* platformContext);
    void (*progressBar)(int32_t done, int32_t total);
    PIBoolean (*testAbort)(void);
    intptr_t (*MainAppWindow)(void);
    PISPErr (*SetCursor)(const char* cursor);
    uint32_t (*TickCount)(void);
    PISPErr (*GetPluginName)(SPPluginRef plugin, ASZString* name);
    PISPErr (*SetPluginMenuEntry)(SPPluginRef plugin, ASZString menuEntry);
    PISPErr (*GetLocalizedFileName)(const uint16_t* path, ASZString* name);
};

// The filter's entry routine.
typedef void (*PIFilterEntry)(int16_t selector, FilterRecord* record, intptr_t* data, int16_t* result);

} // extern "C"

// A build with 4-byte pointers stops here; the offsets and table sizes below count 8 bytes for
// each pointer.
static_assert(sizeof(void*) == 8, "the records describe 64-bit modules");
static_assert(offsetof(FilterRecord, parameters) == 20, "FilterRecord layout");
static_assert(offsetof(FilterRecord, inRect) == 64, "FilterRecord layout");
static_assert(offsetof(FilterRecord, outRect) == 76, "FilterRecord layout");
static_assert(offsetof(FilterRecord, maskRect) == 116, "FilterRecord layout");
// Offsets add up, so each check covers the fields since the one before: this one spans maskRect to
// premiereHook, with the 2 padding bytes ahead of imageHRes. Two errors that cancel out between
// checks would still pass.
static_assert(offsetof(FilterRecord, advanceState) == 280, "FilterRecord layout");
static_assert(offsetof(FilterRecord, errorString) == 440, "FilterRecord layout");
static_assert(offsetof(FilterRecord, bigDocumentData) == 504, "FilterRecord layout");
static_assert(sizeof(BigDocumentStruct) == 92, "big-document record: one flag and 88 bytes of sizes");
static_assert(sizeof(PIPlugInMonitor) == 40, "monitor record");
static_assert(sizeof(ReadChannelDesc) == 128, "channel description");
static_assert(sizeof(PSChannelPortsSuite) == 22 * 8, "channel ports suite");
static_assert(sizeof(PSColorSpaceSuite1) == 16 * 8 && sizeof(PSProgressSuite1) == 10 * 8, "suite tables");
static_assert(sizeof(PSErrorSuite1) == 3 * 8 && sizeof(ASZStringSuite1) == 23 * 8, "suite tables");
// The leading 8 is the version, the count and 4 padding bytes; the factor is the number of
// procedures and has to change together with the table.
static_assert(sizeof(WriteDescriptorProcs) == 8 + 16 * 8 && sizeof(ReadDescriptorProcs) == 8 + 18 * 8,
              "descriptor procedure tables");
// Size checks notice a slot added or lost, not two slots in the wrong order.
static_assert(sizeof(PSDescriptorRegistrySuite1) == 3 * 8 && sizeof(PSActionListProcs2) == 40 * 8
                  && sizeof(PSActionReferenceProcs3) == 21 * 8,
              "action suite tables");
static_assert(sizeof(PSFeatureSuite1) == 8 && sizeof(SPPluginsSuite4) == 28 * 8 && sizeof(PSUIHooksSuite3) == 10 * 8,
              "plug-in suite tables");
// The first offset confirms the 4 padding bytes behind the 16-bit pair; the second, 6 * 8 = 48,
// that six pointers precede Undefined.
static_assert(offsetof(BufferProcs, allocateProc) == 8 && offsetof(SPBasicSuite, Undefined) == 48, "procedure records");
