#pragma once
// A backend that lists scripted microphones, records every publication and answers endpoint
// tasks with scripted statuses, optionally holding a task until the test releases it.
#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "audio_backend/audio_backend.hpp"
#include "system_eq_presets/preset.hpp"

namespace zemb::test {

struct Publication {
    std::string endpointId;
    bool bypass = false;
    Preset preset;
};

class FakeInputBackend : public AudioBackend {
public:
    std::vector<AudioEndpointEntry> microphones;
    std::vector<Publication> publications;
    bool publishResult = true;
    std::function<void()> beforePublish;  // runs first in every publication, on its thread
    std::atomic<bool> inputActive{false};
    std::atomic<bool> awaitingAudio{false};  // what a microphone that is not active answers
    std::map<std::string, std::string> statusTexts;  // status texts by endpoint id; others "Status of <id>"
    std::vector<EndpointAutoConfigStatus> statuses;  // answers by endpoint id; missing ids get none
    std::shared_future<void> hold;                   // when valid, tasks wait for it
    std::mutex lock;
    int configureCalls = 0;
    std::mutex reportLock;
    RuntimeReport meterReport;
    EndpointDeviceFormat deviceFormat;  // every microphone's engine format (none by default)

    // What the microphone's processing object reports to the meters; read on the meter watch's thread too.
    void setReport(const RuntimeReport& report) {
        std::lock_guard<std::mutex> guard(reportLock);
        meterReport = report;
    }
    RuntimeReport readRuntimeReport(const std::string&) override {
        std::lock_guard<std::mutex> guard(reportLock);
        return meterReport;
    }

    EndpointDeviceFormat queryEndpointDeviceFormat(const std::string&) override { return deviceFormat; }
    bool canConfigureEndpoints() override { return true; }
    bool supportsOptionalFeature() override { return false; }
    bool isApoPackageInstalled() override { return true; }
    bool isOutputActive(const std::string&) override { return false; }
    std::string describeOutputStatus(const std::string&) override { return {}; }
    std::vector<AudioEndpointEntry> listOutputEndpoints() override { return {}; }
    bool publishOutputRuntime(const std::string&, const Profile&, const Preset*, bool, const SystemEqEffects&) override {
        return true;
    }
    bool publishOutputBypass(const std::string&) override { return true; }
    std::vector<AudioEndpointEntry> listInputEndpoints() override { return microphones; }
    bool isInputActive(const std::string& id) override {
        asked("active " + id);
        return inputActive;
    }
    bool isInputAwaitingAudio(const std::string& id) override {
        asked("awaiting " + id);
        return awaitingAudio;
    }
    bool isApoAttached(const std::string& id, EndpointDirection) override {
        asked("attached " + id);
        return inputActive;
    }
    std::string describeInputStatus(const std::string& id) override {
        asked("text " + id);
        const auto found = statusTexts.find(id);
        return found != statusTexts.end() ? found->second : "Status of " + id;
    }
    // The status questions asked so far, in order: "text", "active", "attached" or "awaiting", a
    // space and the endpoint id.
    std::vector<std::string> statusQuestions() {
        std::lock_guard<std::mutex> guard(questionsLock);
        return questions;
    }
    bool publishInputRuntime(const std::string& id, const Preset* settings) override {
        if (beforePublish) beforePublish();
        publications.push_back({id, false, settings ? *settings : Preset{}});
        return publishResult;
    }
    bool publishInputBypass(const std::string& id) override {
        if (beforePublish) beforePublish();
        publications.push_back({id, true, {}});
        return publishResult;
    }
    EndpointAutoConfigStatus autoConfigureEndpoint(const std::string& id, EndpointDirection,
                                                   EndpointAutoConfigProgressCallback progress) override {
        waitForRelease(progress, id);
        for (const EndpointAutoConfigStatus& status : statuses)
            if (status.endpointId == id) return status;
        return {};
    }
    std::vector<EndpointAutoConfigStatus> autoConfigureEndpoints(const std::vector<std::string>& ids, EndpointDirection,
                                                                 EndpointAutoConfigProgressCallback progress) override {
        waitForRelease(progress, ids.empty() ? std::string() : ids.front());
        std::vector<EndpointAutoConfigStatus> answers;
        for (const std::string& id : ids)
            for (const EndpointAutoConfigStatus& status : statuses)
                if (status.endpointId == id) answers.push_back(status);
        return answers;
    }
    EndpointConfigResult detachEndpoint(const std::string&, EndpointDirection) override {
        EndpointConfigResult result;
        result.succeeded = true;
        result.exitCode = 0;
        return result;
    }

    static EndpointAutoConfigStatus applied(const std::string& id, EndpointAutoConfigOutcome outcome =
                                                                          EndpointAutoConfigOutcome::Verified) {
        EndpointAutoConfigStatus status;
        status.endpointId = id;
        status.outcome = outcome;
        status.exitCode = 0;
        status.direction = EndpointDirection::Capture;
        return status;
    }

private:
    void asked(std::string question) {
        std::lock_guard<std::mutex> guard(questionsLock);
        questions.push_back(std::move(question));
    }
    std::mutex questionsLock;  // a status question may come from any thread
    std::vector<std::string> questions;
    void waitForRelease(const EndpointAutoConfigProgressCallback& progress, const std::string& id) {
        {
            std::lock_guard<std::mutex> guard(lock);
            ++configureCalls;
        }
        if (progress) {
            EndpointAutoConfigProgress record;
            record.endpointId = id;
            record.phase = tallomir::windows::EndpointAutoConfigPhase::Preparing;
            progress(record);
        }
        if (hold.valid()) hold.wait();
    }
};

}  // namespace zemb::test
