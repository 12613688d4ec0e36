#pragma once
// record/'s door: the recording of a line (Recording, fed by the port's tap), what it makes
// (Entry, Summary, PortPeriod, each request's verdict) and the consumers it feeds: the capture
// file (Capture, or ThreadedCapture on threads of its own), the JUnit report, the lab's files
// (MetricsFile, InfluxLines, both as a run's options name them in LabOutputs, with the verdict
// kinds they count, the families of series they are written with, and what a listener feeds
// them: HeardFrame, HeardExchange), the record's two line formats (text, JSON Lines) and the file a
// consumer writes lines into (CaptureFile).

#include "record/Capture.h"
#include "record/CaptureFile.h"
#include "record/Entry.h"
#include "record/Format.h"
#include "record/Heard.h"
#include "record/InfluxLines.h"
#include "record/JunitFile.h"
#include "record/JunitReport.h"
#include "record/LabOutputs.h"
#include "record/MetricsFile.h"
#include "record/Recording.h"
#include "record/ThreadedCapture.h"
#include "record/VerdictKind.h"
