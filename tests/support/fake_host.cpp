/*
 * Fakes an audio host whose devices, default and failures come from plain fields the test fills
 * in. Each query makes new Device objects from the specs, and building a stream on one publishes a
 * shared FakeStream as the host's last_stream. The test then calls the callbacks kept there and
 * reads the flags, which the Stream updates as it is played and destroyed.
 */
#include "support/fake_host.hpp"

namespace parlow::test {
namespace {

class Stream final : public platform::InputStream {
  public:
    Stream(std::shared_ptr<FakeStream> state, std::optional<std::string> play_error)
        : state_(std::move(state)), play_error_(std::move(play_error)) {}
    // The state is shared, so the test can still read these flags after the stream itself is gone.
    ~Stream() override {
        state_->playing = false;
        state_->destroyed = true;
    }

    Result<void> play() override {
        if (play_error_) {
            return fail(*play_error_);
        }
        state_->playing = true;
        return {};
    }

  private:
    std::shared_ptr<FakeStream> state_;
    std::optional<std::string> play_error_;
};

class Device final : public platform::InputDevice {
  public:
    // The spec is a copy, so later edits to the host's list do not reach this device. The host is
    // a reference and must outlive it.
    Device(FakeDeviceSpec sample_spec, FakeHost& host)
        : spec_(std::move(sample_spec)), host_(host) {}

    Result<std::string> name() const override {
        if (!spec_.name) {
            return fail("the device has no name");
        }
        return *spec_.name;
    }

    std::string system_name() const override { return spec_.system_name; }

    Result<platform::InputConfig> default_input_config() const override {
        if (spec_.config_error) {
            return fail(*spec_.config_error);
        }
        return spec_.config;
    }

    Result<std::unique_ptr<platform::InputStream>> build_input_stream(
        const platform::InputConfig& config, platform::InputCallback on_data,
        platform::StreamErrorCallback on_error) override {
        // A refused build leaves last_stream pointing at the stream built before, if there was
        // one.
        if (spec_.build_error) {
            return fail(*spec_.build_error);
        }
        auto state = std::make_shared<FakeStream>();
        state->config = config;
        state->on_data = std::move(on_data);
        state->on_error = std::move(on_error);
        host_.last_stream = state;
        return std::make_unique<Stream>(state, spec_.play_error);
    }

  private:
    FakeDeviceSpec spec_;
    FakeHost& host_;
};

}  // namespace

Result<std::vector<std::unique_ptr<platform::InputDevice>>> FakeHost::input_devices() {
    if (enumerate_error) {
        return fail(*enumerate_error);
    }
    std::vector<std::unique_ptr<platform::InputDevice>> out;
    for (const auto& sample_spec : devices) {
        out.push_back(std::make_unique<Device>(sample_spec, *this));
    }
    return out;
}

Result<std::unique_ptr<platform::InputDevice>> FakeHost::default_input_device() {
    if (default_error) {
        return fail(*default_error);
    }
    if (!default_index) {
        // No default device is a success holding a null pointer, distinct from the failure that
        // default_error gives.
        return std::unique_ptr<platform::InputDevice>();
    }
    // at() throws std::out_of_range when the index lies beyond the list.
    return std::unique_ptr<platform::InputDevice>(
        std::make_unique<Device>(devices.at(*default_index), *this));
}

}  // namespace parlow::test
