// What the real conversion commands need around them in a test: a temporary folder, the test's
// database, fake maker and Mistral services on 127.0.0.1 (the maker's configuration, with the
// Mistral address pointed at the fake), settings that write books to "books" in the folder, a
// fresh conversion controller and a stand-in formula renderer. The services given to a command
// record its events and tell `on_stage_` of each stage. Header only: it needs the command layer,
// which the shared support does not link.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "infrastructure/concurrency.hpp"
#include "infrastructure/config.hpp"
#include "infrastructure/settings.hpp"
#include "main/conversion_services.hpp"
#include "main/convert_pdf_command.hpp"
#include "main/preview_preparation_commands.hpp"
#include "support/database_fixture.hpp"
#include "support/fake_job_api.hpp"
#include "support/fake_mistral_api.hpp"
#include "support/formula_test_support.hpp"
#include "support/pdfium_env.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tessarine::testing {

class ConversionWorld {
 public:
  ConversionWorld() {
    use_bundled_pdfium();
    config_ = std::make_shared<const infrastructure::config::AppConfig>(maker_.config());
    infrastructure::UserSettings settings;
    settings.output_directory = (dir_ / "books").string();
    settings_ =
        std::make_shared<infrastructure::UserSettingsState>(dir_ / "settings.json", settings);
    controller_ = infrastructure::concurrency::ConcurrencyController::create();
  }

  // Conversions take the direct road with the user's own Mistral key.
  void use_key() { ASSERT_TRUE(settings_->save_mistral_api_key("sk-direct-key")); }

  // Changes the configuration the next services are made with.
  void configure(const std::function<void(infrastructure::config::AppConfig&)>& change) {
    auto config = *config_;
    change(config);
    config_ = std::make_shared<const infrastructure::config::AppConfig>(std::move(config));
  }

  app::ConvertPdfServices direct_services() {
    return app::direct_conversion_services(config_, controller_, database_.shared(), settings_,
                                           emitter(), renderer_.renderer(), {});
  }

  app::PreviewPreparationServices preview_services() {
    return app::preview_preparation_services(config_, controller_, database_.shared(), settings_,
                                             emitter(), renderer_.renderer());
  }

  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  TempDir dir_;
  DatabaseFixture database_;
  FakeJobApi maker_;
  FakeMistralApi mistral_;
  std::unique_ptr<ScopedEnv> mistral_env_ = mistral_.use_as_mistral();
  app::SharedConfig config_;
  std::shared_ptr<infrastructure::UserSettingsState> settings_;
  std::shared_ptr<infrastructure::concurrency::ConcurrencyController> controller_;
  FakeFormulaRenderer renderer_;
  std::function<void(std::string_view)> on_stage_;  // told each stage event; may be empty
  std::mutex mutex_;
  std::vector<std::string> events_;  // "event payload", as emitted

 private:
  pdf::EventEmitter emitter() {
    return [this](std::string_view event, const nlohmann::json& payload) {
      if (on_stage_ && payload.is_string()) {
        on_stage_(payload.get<std::string>());
      }
      std::lock_guard lock(mutex_);
      events_.push_back(fmt::format("{} {}", event, payload.dump()));
    };
  }
};

}  // namespace tessarine::testing
