// The host server's objects as the plug-in calls them, and the registration
// record and entry points the host finds in the plug-in.
//
// Each host object is a pointer to a table of operations; the plug-in calls
// fixed positions in it. The classes below reproduce those tables: unlisted
// positions are placeholders that are never called, and there is no virtual
// destructor since it would take positions of its own. The plug-in never
// releases a host object it obtained by Lookup.
//
// BRIXA_HOST_CALL and BRIXA_EXPORT_CALL are set by the build: the calling
// conventions of the real host on 32-bit Windows, empty elsewhere.
#ifndef BRIXA_HOST_INTERFACES_H_
#define BRIXA_HOST_INTERFACES_H_

#include <cstdint>

#ifndef BRIXA_HOST_CALL
#error "BRIXA_HOST_CALL must be defined by the build"
#endif
#ifndef BRIXA_EXPORT_CALL
#error "BRIXA_EXPORT_CALL must be defined by the build"
#endif

#define BRIXA_HOST_SLOT(n) virtual void BRIXA_HOST_CALL Unused##n() = 0

namespace brixa {

// The root object handed to SetIKnown; the object found under "proc_c" has
// the same Lookup at position 0.
class IKnown {
 public:
  // 0: on return *object holds the named object or stays as passed in.
  virtual int BRIXA_HOST_CALL Lookup(const char* name, void** object) = 0;
};

// Found under "context".
class HostContext {
 public:
  BRIXA_HOST_SLOT(0);
  BRIXA_HOST_SLOT(1);
  BRIXA_HOST_SLOT(2);
  // 3: the value attached to every host log record.
  virtual int32_t BRIXA_HOST_CALL ContextValue() = 0;
};

// The request reader, second argument of a business function.
class RequestUnpacker {
 public:
  BRIXA_HOST_SLOT(0);
  BRIXA_HOST_SLOT(1);
  BRIXA_HOST_SLOT(2);
  BRIXA_HOST_SLOT(3);
  BRIXA_HOST_SLOT(4);
  BRIXA_HOST_SLOT(5);
  BRIXA_HOST_SLOT(6);
  BRIXA_HOST_SLOT(7);
  BRIXA_HOST_SLOT(8);
  BRIXA_HOST_SLOT(9);
  // 10: the text of a field, owned by the reader; copy it at once.
  virtual const char* BRIXA_HOST_CALL ReadText(const char* field) = 0;
  BRIXA_HOST_SLOT(11);
  BRIXA_HOST_SLOT(12);
  BRIXA_HOST_SLOT(13);
  BRIXA_HOST_SLOT(14);
  BRIXA_HOST_SLOT(15);
  // 16
  virtual int32_t BRIXA_HOST_CALL ReadInt(const char* field) = 0;
  BRIXA_HOST_SLOT(17);
  BRIXA_HOST_SLOT(18);
  BRIXA_HOST_SLOT(19);
  BRIXA_HOST_SLOT(20);
  BRIXA_HOST_SLOT(21);
  // 22: 0 when the fields can be read.
  virtual int32_t BRIXA_HOST_CALL AtEnd() = 0;
};

// The response writer, third argument of a business function.
class ResponsePacker {
 public:
  BRIXA_HOST_SLOT(0);
  BRIXA_HOST_SLOT(1);
  BRIXA_HOST_SLOT(2);
  BRIXA_HOST_SLOT(3);
  // 4: the first call, once per response.
  virtual int32_t BRIXA_HOST_CALL Begin() = 0;
  BRIXA_HOST_SLOT(5);
  // 6
  virtual int32_t BRIXA_HOST_CALL DefineField(const char* name, char type, int32_t width, int32_t scale) = 0;
  // 7: the value of the field; the last call.
  virtual int32_t BRIXA_HOST_CALL PutText(const char* text) = 0;
};

class HostLogRecord {
 public:
  BRIXA_HOST_SLOT(0);
  BRIXA_HOST_SLOT(1);
  // 2: called after Submit; the caller then drops the record.
  virtual int32_t BRIXA_HOST_CALL Release() = 0;
  BRIXA_HOST_SLOT(3);
  BRIXA_HOST_SLOT(4);
  // 5: the text stays valid until Submit returns.
  virtual int32_t BRIXA_HOST_CALL SetText(const char* text) = 0;
  BRIXA_HOST_SLOT(6);
  BRIXA_HOST_SLOT(7);
  BRIXA_HOST_SLOT(8);
  BRIXA_HOST_SLOT(9);
  BRIXA_HOST_SLOT(10);
  BRIXA_HOST_SLOT(11);
  BRIXA_HOST_SLOT(12);
  BRIXA_HOST_SLOT(13);
  BRIXA_HOST_SLOT(14);
  BRIXA_HOST_SLOT(15);
  // 16
  virtual int32_t BRIXA_HOST_CALL SetContextValue(int32_t value) = 0;
};

// Found under "cloud.dlog".
class HostLogService {
 public:
  BRIXA_HOST_SLOT(0);
  BRIXA_HOST_SLOT(1);
  BRIXA_HOST_SLOT(2);
  BRIXA_HOST_SLOT(3);
  BRIXA_HOST_SLOT(4);
  BRIXA_HOST_SLOT(5);
  // 6: a new record, or null (the line is then dropped).
  virtual HostLogRecord* BRIXA_HOST_CALL NewRecord() = 0;
  BRIXA_HOST_SLOT(7);
  // 8: level 0 debug, 2 warning, 3 error, 4 fatal.
  virtual int32_t BRIXA_HOST_CALL Submit(int32_t zero, int32_t level, HostLogRecord* record) = 0;
};

}  // namespace brixa

#undef BRIXA_HOST_SLOT

extern "C" {

// A business function: a host value it does not use, the request reader and
// the response writer. Returns 0.
typedef int32_t(BRIXA_EXPORT_CALL* BizFunction)(void* host, brixa::RequestUnpacker* request,
                                                brixa::ResponsePacker* response);

// The record in which the plug-in describes one business function. The host
// owns it; on the 32-bit host each field is 4 bytes wide.
struct BizFunctionInfo {
  int32_t funcNo;
  int32_t version;
  BizFunction entry;
  int32_t reserved;
  const char* funcName;
};

// The seven entry points, found by these undecorated names.
typedef int32_t(BRIXA_EXPORT_CALL* GetBizFunctionsInfoFn)(int32_t index, BizFunctionInfo* info);
typedef const char*(BRIXA_EXPORT_CALL* GetLibVersionFn)();
typedef void(BRIXA_EXPORT_CALL* SetIKnownFn)(brixa::IKnown* known);
typedef void(BRIXA_EXPORT_CALL* OnLoadFn)(void* host);
typedef void(BRIXA_EXPORT_CALL* LifecycleFn)();

}  // extern "C"

#endif  // BRIXA_HOST_INTERFACES_H_
