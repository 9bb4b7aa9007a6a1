#include "jobs/job_processors.h"

namespace zephra {

ProcessorTable builtInProcessors() {
    ProcessorTable table;
    // Rows: "download", "extract_audio", "transcribe", "thumbnail", "auto_tag", "summarize".
    // A known type without a row fails its jobs with "Bad state: ... processor is not available".
    return table;
}

}  // namespace zephra
