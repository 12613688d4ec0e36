#pragma once
// Every failure of the port component is an EAPDException carrying its fixed text.

#include <stdexcept>
#include <string>

namespace port {

class EAPDException : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// An operation other than TransmitRoom and DisarmTrigger on a closed port.
class EBadHandle : public EAPDException {
  public:
    EBadHandle() : EAPDException("Bad handle passed to com function") {}
};

// The device does not exist, is in use by another program, or the layer has no room for it.
class EOpenComm : public EAPDException {
  public:
    using EAPDException::EAPDException;
};

// Opening failed for another reason (no read/write access, a setting the driver refuses, ...).
class EOpenFailed : public EAPDException {
  public:
    using EAPDException::EAPDException;
};

class EPutBlock : public EAPDException {
  public:
    EPutBlock() : EAPDException("Failed to put entire block") {}
};

class EOutputTooSmall : public EAPDException {
  public:
    EOutputTooSmall() : EAPDException("Output buffer too small for block") {}
};

class ETriggerTooLong : public EAPDException {
  public:
    ETriggerTooLong() : EAPDException("Data trigger too long") {}
};

class ENoMoreTriggers : public EAPDException {
  public:
    ENoMoreTriggers() : EAPDException("No more trigger slots") {}
};

// The device went away (adapter pulled, other side of a pseudo-terminal closed).
class EDeviceGone : public EAPDException {
  public:
    using EAPDException::EAPDException;
};

// ReadChar with nothing received.
class EBufferEmpty : public EAPDException {
  public:
    EBufferEmpty() : EAPDException("No characters in input buffer") {}
};

}  // namespace port
