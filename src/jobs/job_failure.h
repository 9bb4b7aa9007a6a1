// JobFailure: a processor's failure told in one sentence for the person who started the job, with
// everything the tools printed kept apart as the job record's details.
#pragma once

#include <stdexcept>
#include <string>

namespace zephra {

class JobFailure : public std::runtime_error {
  public:
    JobFailure(const std::string& sentence, std::string details)
        : std::runtime_error(sentence), details_(std::move(details)) {}
    const std::string& details() const { return details_; }

  private:
    std::string details_;
};

}  // namespace zephra
