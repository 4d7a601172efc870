/*
 * pelvor_host.h - the records, codes, selectors, flags, pixel types and suite
 * tables shared by the PelvorLevelsCMYK plug-in and whatever hosts it.
 *
 * This is the one seam between the effect and its host. It is plain C so that
 * a host written in any language can include it; the layout is our own, and a
 * build against a production host swaps in that host's own definitions here.
 *
 * Ownership rules used in the comments below:
 *   "host owns"    the host allocates it and frees it; the plug-in borrows it
 *                  for the length of one EntryPointFunc call.
 *   "plug-in owns" the plug-in made it and must dispose of it before the call
 *                  returns, unless it stores it into OutData / the pre-render
 *                  output, which hands it to the host.
 *
 * Every function pointer uses PELVOR_CALL, the C calling convention (cdecl on
 * 32-bit x86 Windows, where the caller pops the arguments; the platform's
 * default C convention everywhere else). Tables number their entries from 1;
 * entries the plug-in never calls are kept as reserved slots so that every
 * called entry stands at its fixed position.
 */
#ifndef PELVOR_HOST_H
#define PELVOR_HOST_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define PELVOR_CALL __cdecl
#else
#define PELVOR_CALL
#endif

#ifdef __cplusplus
#define PELVOR_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#else
#define PELVOR_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* ------------------------------------------------------------------------ */
/* Error codes: the 32-bit signed result of every call in both directions.  */
/* Any other non-zero value is a host callback's own code, passed through.  */
/* ------------------------------------------------------------------------ */
typedef int32_t PfErr;
enum {
  ErrNone = 0,
  ErrOutOfMemory = 4,            /* a host handle was not made or not locked */
  ErrWorldGeometry = 255,        /* input and output worlds do not fit together */
  ErrInternalStructDamaged = 512,/* the global record was not made */
  ErrBadCallbackParam = 516      /* suite not acquired/released, or unusable handle/format */
};

/* ------------------------------------------------------------------------ */
/* Command selectors, the first argument of EntryPointFunc.                 */
/* ------------------------------------------------------------------------ */
typedef uint32_t PfCmd;
enum {
  CmdAbout = 0,
  CmdGlobalSetup = 1,
  CmdGlobalSetdown = 2,          /* not handled: returns ErrNone */
  CmdHostGlobalSetdown = 3,      /* not handled: the host's own tear-down */
  CmdParamsSetup = 4,
  CmdSequenceSetup = 5,
  CmdSequenceResetup = 6,
  CmdSequenceFlatten = 7,        /* not handled */
  CmdSequenceSetdown = 8,
  CmdRender = 11,                /* not handled: rendering is smart-only */
  CmdUserChangedParam = 13,
  CmdUpdateParamsUi = 14,
  CmdCompletelyGeneral = 17,
  CmdSmartPreRender = 23,
  CmdSmartRender = 24,
  CmdLast = 24
};

/* ------------------------------------------------------------------------ */
/* Out-flags the plug-in sets in OutData. The host interprets them.         */
/* ------------------------------------------------------------------------ */
enum {
  OutFlagUseOutputExtent = 0x00000040,  /* renders only the output extent it is given */
  OutFlagDisplayErrorMessage = 0x00000100, /* show the return message as an error */
  OutFlagPixelIndependent = 0x00000400, /* output pixel depends only on the input pixel there */
  OutFlagICanShrinkBuffer = 0x00001000, /* output may be smaller than input */
  OutFlagRefreshUi = 0x00020000,        /* redraw the effect's controls */
  OutFlagDeepColourAware = 0x02000000,  /* renders 16-bit pixels */
  OutFlagSendUpdateParamsUi = 0x04000000 /* send CmdUpdateParamsUi */
};
enum {
  OutFlag2SupportsSmartRender = 0x00000400, /* renders through selectors 23 and 24 */
  OutFlag2FloatColourAware = 0x00001000     /* renders 32-bit float pixels */
};

/* ------------------------------------------------------------------------ */
/* Geometry, pixels and handles.                                            */
/* ------------------------------------------------------------------------ */

/* Right and bottom are exclusive; empty when left >= right or top >= bottom. */
typedef struct LRect {
  int32_t left, top, right, bottom;
} LRect;

/* Channels in memory order alpha, red, green, blue; never premultiplied here. */
typedef struct Pixel8 { uint8_t alpha, red, green, blue; } Pixel8;       /* full scale 255 */
typedef struct Pixel16 { uint16_t alpha, red, green, blue; } Pixel16;    /* full scale 32768 */
typedef struct PixelFloat { float alpha, red, green, blue; } PixelFloat; /* full scale 1.0, not clamped */

/* A world's pixel layout, compared as a whole 32-bit word. Its four bytes in
 * memory spell the code on a little-endian machine. */
typedef int32_t PixelFormat;
enum {
  PixelFormatArgb = 0x62677261, /* "argb": Pixel8 */
  PixelFormatAe16 = 0x36316561, /* "ae16": Pixel16 */
  PixelFormatAe32 = 0x32336561, /* "ae32": PixelFloat */
  PixelFormatBad = 0x66646162   /* "badf": no format known yet */
};

/* A reference to a block of host memory. Reading through it once yields the
 * block's current address; null means no handle. Made, locked, unlocked and
 * disposed through HandleSuite1, or made with UtilNewHandle. */
typedef void **HostHandle;

/* Opaque host references. */
typedef struct EffectRefOpaque *EffectRef;   /* this effect instance, passed back to callbacks */
typedef struct EffectObjOpaque *EffectObj;   /* an effect object of the general plug-in layer */

/* The host's image buffer descriptor. The plug-in reads rowBytes, width,
 * height and extentHint; only the host's iteration suites touch the pixels. */
typedef struct EffectWorld {
  int32_t rowBytes;    /* bytes from one row to the next; plug-in reads it as unsigned */
  int32_t width;       /* pixels */
  int32_t height;      /* pixels */
  LRect extentHint;    /* the part of the world that needs rendering */
  void *data;          /* first pixel of row 0; host's business */
  PixelFormat format;  /* host's business: the plug-in asks WorldSuite2 for it */
} EffectWorld;

/* ------------------------------------------------------------------------ */
/* Parameter definition: used to declare a parameter and to receive its     */
/* value at a time. The plug-in clears a whole record before use.           */
/* ------------------------------------------------------------------------ */
enum { ParamTypeLayer = 0, ParamTypeSlider = 1, ParamTypePopup = 7 };

typedef struct PopupDef {
  int32_t value;           /* current choice, from 1 */
  int16_t numChoices;
  int16_t dephault;        /* default choice, from 1 */
  const char *choices;     /* "A|B|C"; lives as long as the declaring module */
} PopupDef;

typedef struct SliderDef {
  int32_t value;           /* current value */
  char valueText[32];
  char valueDesc[32];
  int32_t validMin, validMax;
  int32_t sliderMin, sliderMax;
  int32_t dephault;
} SliderDef;

typedef struct ParamDef {
  int32_t id;
  int32_t uiFlags;
  int16_t uiWidth, uiHeight;
  int32_t paramType;       /* ParamTypePopup or ParamTypeSlider */
  char name[32];
  int32_t flags;
  union {
    PopupDef popup;
    SliderDef slider;
  } u;                      /* popup and slider both keep their value first */
} ParamDef;

/* ------------------------------------------------------------------------ */
/* Callback tables carried by InData.                                       */
/* ------------------------------------------------------------------------ */
typedef void(PELVOR_CALL *PfReservedFn)(void); /* an entry the plug-in never calls */

typedef struct InteractCallbacks {
  /* 1. Plug-in calls during smart pre-render for indices 1..9, into a cleared
   *    ParamDef; relies on the record holding the value at that time on 0. */
  PfErr(PELVOR_CALL *checkoutParam)(EffectRef effect, int32_t index, int32_t time,
                                    int32_t timeStep, uint32_t timeScale, ParamDef *param);
  /* 2. Plug-in calls once per successful checkout, after copying the value;
   *    the host may then forget the checkout. */
  PfErr(PELVOR_CALL *checkinParam)(EffectRef effect, ParamDef *param);
  /* 3. Plug-in calls during parameter setup with index -1 (append); relies on
   *    the host copying the record during the call. */
  PfErr(PELVOR_CALL *addParam)(EffectRef effect, int32_t index, const ParamDef *def);
} InteractCallbacks;

typedef struct UtilCallbacks {
  PfReservedFn reserved1to21[21];
  /* 22. Plug-in calls in parameter-change handling for a 16-byte block;
   *     null when no handle can be made. The handle belongs to the caller. */
  HostHandle(PELVOR_CALL *utilNewHandle)(uint32_t size);
  PfReservedFn reserved23to42[20];
  /* 43. Plug-in calls to put a fixed text (no conversions) into a buffer of
   *     256 bytes; relies on a zero-terminated result of at most 255 chars. */
  int32_t(PELVOR_CALL *utilSprintf)(char *dest, const char *format, ...);
  /* 44. Plug-in calls to copy a zero-terminated name or message; the host
   *     copies at most the destination's capacity (32 for names, 256 for
   *     messages) including the terminator. */
  int32_t(PELVOR_CALL *utilStrcpy)(char *dest, const char *src);
} UtilCallbacks;

/* The host's suite broker. */
typedef struct BasicSuite {
  /* 1. Plug-in calls to acquire a suite by exact (name, version). On 0 the
   *    table pointer is written; the plug-in also treats a null table as a
   *    refusal. Every acquisition is paired with one release. */
  PfErr(PELVOR_CALL *acquireSuite)(const char *name, int32_t version, const void **suite);
  /* 2. Plug-in calls with the name and version it acquired under. */
  PfErr(PELVOR_CALL *releaseSuite)(const char *name, int32_t version);
} BasicSuite;

/* ------------------------------------------------------------------------ */
/* InData (host owns; plug-in reads, and writes sequenceData once) and      */
/* OutData (host owns; plug-in writes).                                     */
/* ------------------------------------------------------------------------ */
typedef struct InData {
  InteractCallbacks interact;   /* the table itself, not a pointer */
  const UtilCallbacks *utils;
  EffectRef effectRef;
  int32_t currentTime;
  int32_t timeStep;
  uint32_t timeScale;
  int32_t downsampleXNum;
  uint32_t downsampleXDen;
  HostHandle globalData;        /* the plug-in's GlobalData, held by the host */
  HostHandle sequenceData;      /* this instance's record, held by the host */
  const BasicSuite *basicSuite; /* null only for a broken host */
} InData;

enum { ReturnMessageSize = 256 };

typedef struct OutData {
  uint32_t version;             /* packed version word */
  HostHandle globalData;        /* stored here, the handle passes to the host */
  int32_t numParams;
  HostHandle sequenceData;      /* stored here, the handle passes to the host */
  int32_t outFlags;
  char returnMsg[ReturnMessageSize]; /* at most 255 characters and a zero */
  int32_t outFlags2;
} OutData;

/* ------------------------------------------------------------------------ */
/* Suites acquired by name and version through BasicSuite.                  */
/* ------------------------------------------------------------------------ */
#define SuiteNameAnsi "PF ANSI Suite"
#define SuiteVersionAnsi 1
typedef struct AnsiSuite1 {
  PfReservedFn reserved1to15[15];
  /* 16. Plug-in calls to format its about and general-request texts into the
   *     256-byte return message; the result is not used. */
  int32_t(PELVOR_CALL *formatPrint)(char *dest, const char *format, ...);
} AnsiSuite1;

#define SuiteNameHandle "PF Handle Suite"
#define SuiteVersionHandle 1
typedef struct HandleSuite1 {
  /* 1. New block of exactly size bytes, contents undefined; null on failure.
   *    Belongs to the caller until stored where the host takes it. */
  HostHandle(PELVOR_CALL *newHandle)(uint32_t size);
  /* 2. Address of the block's bytes, or null; stays valid while locked. */
  void *(PELVOR_CALL *lockHandle)(HostHandle h);
  /* 3. Undoes one lock. */
  void(PELVOR_CALL *unlockHandle)(HostHandle h);
  /* 4. Frees the block; the handle is invalid afterwards. */
  void(PELVOR_CALL *disposeHandle)(HostHandle h);
  /* 5. The block's size in bytes, 0 for null. The plug-in calls it in two
   *    places only, on blocks it did not just make itself: parameter-change
   *    handling, to tell the one-byte sequence record from a ParamState
   *    before comparing it; smart render, to see that the PreRenderData
   *    handle it is handed back holds a whole record before locking it. */
  uint32_t(PELVOR_CALL *getSize)(HostHandle h);
} HandleSuite1;

#define SuiteNameUtility "AEGP Utility Suite"
#define SuiteVersionUtility 7
typedef struct UtilitySuite7 {
  PfReservedFn reserved1to7[7];
  /* 8. Plug-in calls once in global setup with a null global reference and
   *    the name "Error!"; on 0 the host has written the plug-in id. */
  PfErr(PELVOR_CALL *registerWithHost)(void *globalRef, const char *name, int32_t *pluginId);
} UtilitySuite7;

#define SuiteNamePfInterface "AEGP PF Interface Suite"
#define SuiteVersionPfInterface 1
typedef struct PfInterfaceSuite1 {
  PfReservedFn reserved1;
  /* 2. Plug-in calls in parameter-change handling; on 0 *effect holds a new
   *    effect object that the plug-in must dispose with EffectSuite2. */
  PfErr(PELVOR_CALL *getNewEffectForEffect)(int32_t pluginId, EffectRef effectRef,
                                            EffectObj *effect);
} PfInterfaceSuite1;

/* The host's snapshot of an instance's parameter state; its content is the
 * host's own. */
typedef struct ParamState {
  uint8_t bytes[16];
} ParamState;

#define SuiteNameParamUtils "PF Param Utils Suite"
#define SuiteVersionParamUtils 1
typedef struct ParamUtilsSuite1 {
  PfReservedFn reserved1;
  /* 2. Fills a ParamState-sized block with the current state. */
  PfErr(PELVOR_CALL *captureParamState)(EffectRef effectRef, ParamState *state);
  /* 3. Sets *changed non-zero when the current state differs from state;
   *    index -3 compares every parameter. Reads sizeof(ParamState) bytes. */
  PfErr(PELVOR_CALL *compareParamState)(EffectRef effectRef, const ParamState *state,
                                        int32_t index, uint8_t *changed);
} ParamUtilsSuite1;

#define SuiteNameEffect "AEGP Effect Suite"
#define SuiteVersionEffect 2
typedef struct EffectSuite2 {
  PfReservedFn reserved1to8[8];
  /* 9. Disposes an effect object obtained from PfInterfaceSuite1. */
  PfErr(PELVOR_CALL *disposeEffect)(EffectObj effect);
} EffectSuite2;

#define SuiteNameWorld "PF World Suite"
#define SuiteVersionWorld 2
typedef struct WorldSuite2 {
  PfReservedFn reserved1to2[2];
  /* 3. Writes the world's PixelFormat; smart render picks its depth by it. */
  PfErr(PELVOR_CALL *getPixelFormat)(const EffectWorld *world, PixelFormat *format);
} WorldSuite2;

/* Pixel functions: called by the host's iterate once for every pixel of the
 * area, possibly from several threads at once, with the iterate's reference
 * constant, the pixel's coordinates, the source pixel at the same place and
 * the destination pixel to write. The first non-zero result ends iterate. */
typedef PfErr(PELVOR_CALL *PixelFunc8)(void *refcon, int32_t x, int32_t y, const Pixel8 *in,
                                       Pixel8 *out);
typedef PfErr(PELVOR_CALL *PixelFunc16)(void *refcon, int32_t x, int32_t y, const Pixel16 *in,
                                        Pixel16 *out);
typedef PfErr(PELVOR_CALL *PixelFuncFloat)(void *refcon, int32_t x, int32_t y,
                                           const PixelFloat *in, PixelFloat *out);

#define SuiteNameIterate8 "PF Iterate8 Suite"
#define SuiteVersionIterate8 1
typedef struct Iterate8Suite1 {
  /* 1. Plug-in calls in smart render: runs fn over area (output coordinates)
   *    with src and dst pixels at the same place; returns the first non-zero
   *    code of fn, or the host's own error. progressBase/Final are advisory. */
  PfErr(PELVOR_CALL *iterate)(InData *inData, int32_t progressBase, int32_t progressFinal,
                              EffectWorld *src, const LRect *area, void *refcon, PixelFunc8 fn,
                              EffectWorld *dst);
} Iterate8Suite1;

#define SuiteNameIterate16 "PF iterate16 Suite"
#define SuiteVersionIterate16 1
typedef struct Iterate16Suite1 {
  /* 1. As Iterate8Suite1, over Pixel16 worlds. */
  PfErr(PELVOR_CALL *iterate)(InData *inData, int32_t progressBase, int32_t progressFinal,
                              EffectWorld *src, const LRect *area, void *refcon, PixelFunc16 fn,
                              EffectWorld *dst);
} Iterate16Suite1;

#define SuiteNameIterateFloat "PF iterateFloat Suite"
#define SuiteVersionIterateFloat 1
typedef struct IterateFloatSuite1 {
  /* 1. As Iterate8Suite1, over PixelFloat worlds. */
  PfErr(PELVOR_CALL *iterate)(InData *inData, int32_t progressBase, int32_t progressFinal,
                              EffectWorld *src, const LRect *area, void *refcon,
                              PixelFuncFloat fn, EffectWorld *dst);
} IterateFloatSuite1;

/* ------------------------------------------------------------------------ */
/* Two-pass smart render records.                                           */
/* ------------------------------------------------------------------------ */
typedef struct RenderRequest {
  LRect rect;                 /* area the host wants */
  int32_t field;
  int32_t channelMask;
  uint8_t preserveRgbOfZeroAlpha; /* keep-colour flag: the plug-in sets it to 1 */
  uint8_t reserved[3];
  int32_t reserved2[4];
} RenderRequest;

typedef struct CheckoutResult {
  LRect resultRect;           /* what the host can supply for the layer */
  LRect maxResultRect;
  int32_t parNum;             /* host's own; not read by the plug-in */
  uint32_t parDen;
  int32_t solid;
  int32_t reserved[4];
} CheckoutResult;

typedef struct PreRenderInput {
  RenderRequest request;      /* the plug-in copies it by value */
  int16_t bitDepth;           /* host's own; not read */
  int16_t reserved;
} PreRenderInput;

typedef struct PreRenderOutput {
  LRect resultRect;           /* unioned with the layer's result */
  LRect maxResultRect;        /* unioned with the layer's maximum result */
  HostHandle preRenderData;   /* the plug-in stores its PreRenderData handle */
  void(PELVOR_CALL *deletePreRenderData)(void *); /* never set by this plug-in */
  int32_t reserved[4];
} PreRenderOutput;

typedef struct PreRenderCallbacks {
  /* 1. Plug-in calls once with index 0 (the input layer), checkout id 0 and its
   *    own copy of the request; on 0 the result holds the layer's rectangles.
   *    The host keeps the checkout for the render pass of the same frame. */
  PfErr(PELVOR_CALL *checkoutLayer)(EffectRef effect, int32_t index, int32_t checkoutId,
                                    const RenderRequest *request, int32_t time, int32_t timeStep,
                                    uint32_t timeScale, CheckoutResult *result);
  PfReservedFn reserved2;
} PreRenderCallbacks;

typedef struct PreRenderExtra {
  PreRenderInput *input;
  PreRenderOutput *output;
  const PreRenderCallbacks *cb;
} PreRenderExtra;

typedef struct SmartRenderInput {
  RenderRequest request;      /* not read */
  int16_t bitDepth;           /* not read */
  int16_t reserved;
  HostHandle preRenderData;   /* the handle the pre-render pass stored */
} SmartRenderInput;

typedef struct SmartRenderCallbacks {
  /* 1. Plug-in calls once with checkout id 0; on 0 *world is the input world,
   *    valid until the call returns or the layer is checked in. */
  PfErr(PELVOR_CALL *checkoutLayerPixels)(EffectRef effect, int32_t checkoutId,
                                          EffectWorld **world);
  /* 2. Plug-in calls once after a successful checkoutLayerPixels, on every
   *    way out, to give the input world back. */
  PfErr(PELVOR_CALL *checkinLayerPixels)(EffectRef effect, int32_t checkoutId);
  /* 3. Plug-in calls once; on 0 *world is the output world. */
  PfErr(PELVOR_CALL *checkoutOutput)(EffectRef effect, EffectWorld **world);
} SmartRenderCallbacks;

typedef struct SmartRenderExtra {
  SmartRenderInput *input;
  const SmartRenderCallbacks *cb;
} SmartRenderExtra;

/* ------------------------------------------------------------------------ */
/* The one exported function.                                               */
/* ------------------------------------------------------------------------ */
typedef PfErr(PELVOR_CALL *EntryPointFuncPtr)(PfCmd cmd, InData *inData, OutData *outData,
                                              ParamDef *params[], EffectWorld *output,
                                              void *extra);

/* Table positions that both sides rely on. */
PELVOR_STATIC_ASSERT(offsetof(UtilCallbacks, utilNewHandle) == 21 * sizeof(void (*)(void)),
                     "UtilNewHandle is entry 22");
PELVOR_STATIC_ASSERT(offsetof(UtilCallbacks, utilSprintf) == 42 * sizeof(void (*)(void)),
                     "UtilSprintf is entry 43");
PELVOR_STATIC_ASSERT(offsetof(UtilCallbacks, utilStrcpy) == 43 * sizeof(void (*)(void)),
                     "UtilStrcpy is entry 44");
PELVOR_STATIC_ASSERT(offsetof(AnsiSuite1, formatPrint) == 15 * sizeof(void (*)(void)),
                     "formatted print is entry 16");
PELVOR_STATIC_ASSERT(offsetof(UtilitySuite7, registerWithHost) == 7 * sizeof(void (*)(void)),
                     "register plug-in is entry 8");
PELVOR_STATIC_ASSERT(offsetof(EffectSuite2, disposeEffect) == 8 * sizeof(void (*)(void)),
                     "dispose effect object is entry 9");
PELVOR_STATIC_ASSERT(offsetof(WorldSuite2, getPixelFormat) == 2 * sizeof(void (*)(void)),
                     "get pixel format is entry 3");
PELVOR_STATIC_ASSERT(sizeof(ParamState) == 16, "ParamState is 16 bytes");
PELVOR_STATIC_ASSERT(sizeof(Pixel8) == 4 && sizeof(Pixel16) == 8 && sizeof(PixelFloat) == 16,
                     "pixel sizes");

#ifdef __cplusplus
}
#endif

#endif /* PELVOR_HOST_H */
