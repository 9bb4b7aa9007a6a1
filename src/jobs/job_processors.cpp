/*
 * Starts with an empty table and has addPipelineProcessors fill it.
 */
#include "jobs/job_processors.h"

#include "jobs/pipeline_processors.h"

namespace zephra {

ProcessorTable builtInProcessors() {
    ProcessorTable table;
    addPipelineProcessors(table);
    return table;
}

}  // namespace zephra
