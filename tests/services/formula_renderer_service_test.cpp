// The formula renderer service against an in-memory shell whose renderer "page" is scripted:
// it may announce itself or stay silent, and answers each render request as the test says.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "services/formula_renderer_service.hpp"
#include "support/fake_app_handle.hpp"

namespace tessarine::services::formula_renderer_service {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Serves as both time-outs in quick_options(), so each case with a silent page costs about this
// long. Too small a value would make slow machines fail the cases that do get an answer.
constexpr std::chrono::milliseconds kShortWait = 300ms;

// A shell with a scripted renderer page. `answer` turns a render request into the payloads the
// page emits (none: the page stays silent).
class ScriptedRenderer : public testing::FakeAppHandle {
 public:
  using Answer = std::function<std::vector<json>(const json& request)>;

  // The listener stands in for the page's own: a render request emitted by the service ends up in
  // on_request().
  explicit ScriptedRenderer(Answer answer_with = success_answer())
      : answer(std::move(answer_with)) {
    listen(kRenderFormulaEvent, [this](const json& request) { on_request(request); });
  }

  // Image and width depend on the LaTeX, so an outcome given to the wrong formula shows up: "x^2"
  // yields "png:x^2" and a width of 3 * 3 = 9.
  static Answer success_answer() {
    return [](const json& request) {
      const auto latex = request.at("latex").get<std::string>();
      return std::vector<json>{{{"request_id", request.at("request_id")},
                                {"success", true},
                                {"base64", "png:" + latex},
                                {"width", 3 * latex.size()},
                                {"height", 66}}};
    };
  }

  // The hook and the announcement both run inside this call, before the service gets its result.
  // The service therefore has to register its ready listener before it creates the window, or it
  // would miss the event.
  app::ShellResult create_window(const app::WindowOptions& options) override {
    auto created = FakeAppHandle::create_window(options);
    // A refused creation is not counted, runs no hook and announces nothing.
    if (created) {
      ++windows_created;
    }
    if (created && on_create) {
      on_create();
    }
    if (created && announce) {
      page_emits(kRendererReadyEvent, json{{"ready", true}});
    }
    return created;
  }

  // Lets a test drop the ready listener. The listener is a by-value parameter, so returning
  // without storing it destroys it together with whatever it holds, which is what the service
  // reports as a dropped sender.
  std::uint64_t once(const std::string& event, EventListener listener) override {
    if (drop_ready_listener && event == kRendererReadyEvent) {
      return 0;  // the shell lets go of the listener without ever calling it
    }
    return FakeAppHandle::once(event, std::move(listener));
  }

  // Payloads of one event in the order they were emitted; tests rely on that order for requests
  // and progress.
  std::vector<json> events_named(const std::string& name) const {
    std::vector<json> payloads;
    for (const auto& event : emitted()) {
      if (event.event == name) {
        payloads.push_back(event.payload);
      }
    }
    return payloads;
  }

  Answer answer;
  // Runs when a request reaches the page, before it answers.
  std::function<void()> before_answer;
  // Runs when the renderer window has been made, before its page announces itself.
  std::function<void()> on_create;
  // Atomic, like the counters below, because the service may call the shell from several runner
  // threads.
  std::atomic<int> windows_created{0};
  bool announce = true;
  bool drop_ready_listener = false;
  // Answers from a thread of their own after this delay (none: at once, inside the emit).
  std::optional<std::chrono::milliseconds> answer_delay;
  std::atomic<int> outstanding{0};
  std::atomic<int> most_outstanding{0};

 private:
  void on_request(const json& request) {
    // Runs before the window is looked up, so a hook can end the page or close the window and this
    // same request then goes unheard.
    if (before_answer) {
      before_answer();
    }
    // Only a running page in a window hears the request.
    const auto window = window_instance(kRendererLabel);
    // The window may be gone altogether or still be there with a dead page; either way the request
    // gets no answer.
    if (!window || !window->page_running) {
      return;
    }
    const int now = ++outstanding;
    int seen = most_outstanding.load();
    // Raises the maximum without a lock. A failed exchange reloads seen with the current value, so
    // the loop ends when this count is stored or another thread has stored one at least as high.
    while (now > seen && !most_outstanding.compare_exchange_weak(seen, now)) {
    }
    auto payloads = answer(request);
    // The payloads are copied into the lambda because a delayed delivery runs after on_request()
    // has returned.
    auto deliver = [this, payloads] {
      // Counted down before the answer is emitted. The answer lets the service send its next
      // request, and with the old one still counted a limit of 1 would look like 2 outstanding.
      --outstanding;
      for (const auto& payload : payloads) {
        page_emits(kFormulaRenderedEvent, payload);
      }
    };
    if (!answer_delay) {
      deliver();
      return;
    }
    std::thread([deliver, delay = *answer_delay] {
      std::this_thread::sleep_for(delay);
      deliver();
    }).detach();
  }
};

// Shortens just the two waits; other options keep their defaults, among them the way runners are
// started.
RendererOptions quick_options() {
  RendererOptions options;
  options.ready_timeout = kShortWait;
  options.render_timeout = kShortWait;
  return options;
}

// Alternates the display mode, starting with block, so a test that compares is_block notices when
// a flag is attached to the wrong formula.
std::vector<FormulaToRender> formulas(std::initializer_list<std::string> texts) {
  std::vector<FormulaToRender> list;
  bool block = true;
  for (const auto& text : texts) {
    list.push_back({text, block});
    block = !block;
  }
  return list;
}

// The service lives only for this call. A close it has scheduled stays with the shell, which is
// why callers can look at the timers and run them afterwards. With the default limit of 1 the
// requests go out in batch order.
std::vector<FormulaRenderOutcome> render(const std::shared_ptr<ScriptedRenderer>& shell,
                                         const std::vector<FormulaToRender>& batch,
                                         std::size_t limit = 1) {
  FormulaRendererService service(shell, quick_options());
  return service.render_formulas_with_limit(batch, limit);
}

TEST(FormulaRendererService, RendersABatchInOrderReportsProgressAndClosesTheWindowLater) {
  auto shell = std::make_shared<ScriptedRenderer>();
  const auto batch = formulas({"x^2", "\\frac{a}{b}", "E=mc^2"});
  const auto outcomes = render(shell, batch);

  ASSERT_EQ(outcomes.size(), 3u);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    ASSERT_TRUE(outcomes[i]) << outcomes[i].error();
    EXPECT_EQ(outcomes[i]->base64, "png:" + batch[i].latex);
    EXPECT_EQ(outcomes[i]->width, 3 * batch[i].latex.size());
    EXPECT_EQ(outcomes[i]->height, 66u);
  }

  const auto requests = shell->events_named(kRenderFormulaEvent);
  ASSERT_EQ(requests.size(), 3u);
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].at("latex"), batch[i].latex);
    EXPECT_EQ(requests[i].at("is_block"), batch[i].is_block);
    const auto id = requests[i].at("request_id").get<std::string>();
    // The id has the shape of a version 4 UUID: 36 characters with its hyphens, and the version
    // digit at index 14.
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    ids.push_back(id);
  }
  EXPECT_NE(ids[0], ids[1]);

  // A batch of n formulas reports n + 2 events: one start at 0, one update for each finished
  // formula and one done. Here that makes five.
  EXPECT_EQ(shell->events_named(kFormulaProgressEvent),
            (std::vector<json>{json::parse(R"({"current":0,"state":"start","total":3})"),
                               json::parse(R"({"current":1,"state":"update","total":3})"),
                               json::parse(R"({"current":2,"state":"update","total":3})"),
                               json::parse(R"({"current":3,"state":"update","total":3})"),
                               json::parse(R"({"current":3,"state":"done","total":3})")}));

  // The window is still open at this point, because the batch has merely scheduled its closing.
  const auto window = shell->window(kRendererLabel);
  ASSERT_TRUE(window);
  const auto& options = window->options;
  EXPECT_EQ(options.url, "formula-renderer.html");
  EXPECT_EQ(options.title, "Formula Renderer");
  EXPECT_EQ(options.width, 420);
  EXPECT_EQ(options.height, 260);
  EXPECT_TRUE(options.visible);
  EXPECT_TRUE(options.always_on_top);
  EXPECT_TRUE(options.skip_taskbar);
  EXPECT_TRUE(options.decorations);
  EXPECT_FALSE(options.resizable || options.minimizable || options.maximizable || options.closable);
  // The fake monitor is 1920 x 1080: centred, 60 pixels below the middle.
  EXPECT_EQ(window->x, (1920 - 420) / 2);
  // Exact centring would put the top edge at (1080 - 260) / 2 = 410; the added 120 moves it to
  // 470.
  EXPECT_EQ(window->y, (1080 - 260 + 120) / 2);

  // One close is scheduled for the whole batch, not one for each formula. The fake runs it when
  // told to, so the test does not wait two seconds.
  EXPECT_EQ(shell->timer_delays(), std::vector<std::chrono::milliseconds>{2000ms});
  shell->run_timers();
  EXPECT_FALSE(shell->window_exists(kRendererLabel));
}

TEST(FormulaRendererService, TurnsEachPageAnswerIntoItsOutcome) {
  struct Case {
    const char* name;
    std::function<std::vector<json>(const json& id)> answer;
    std::optional<RenderedFormula> image;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"an image",
       [](const json& id) {
         // The additional field must not make the answer unreadable.
         return std::vector<json>{{{"request_id", id},
                                   {"success", true},
                                   {"base64", "QUJD"},
                                   {"width", 90},
                                   {"height", 60},
                                   {"extra", "ignored"}}};
       },
       RenderedFormula{"QUJD", 90, 60}, ""},
      {"an image sent as JSON text",
       [](const json& id) {
         // The payload is a JSON string whose text is itself JSON, so the service has to accept an
         // object and its serialised form alike.
         return std::vector<json>{json(json{
             {"request_id", id}, {"success", true}, {"base64", "QUJD"}, {"width", 9}, {"height", 6}}
                                           .dump())};
       },
       RenderedFormula{"QUJD", 9, 6}, ""},
      {"the page's error",
       [](const json& id) {
         return std::vector<json>{
             {{"request_id", id}, {"success", false}, {"error", "KaTeX exploded"}}};
       },
       std::nullopt, "KaTeX exploded"},
      {"a failure without a reason",
       [](const json& id) {
         return std::vector<json>{{{"request_id", id}, {"success", false}}};
       },
       std::nullopt, "Unknown error"},
      {"success without a width",
       [](const json& id) {
         // An answer without a size settles its formula at once with an error of its own; it is
         // not dropped like the unreadable ones below.
         return std::vector<json>{
             {{"request_id", id}, {"success", true}, {"base64", "QUJD"}, {"height", 6}}};
       },
       std::nullopt, "Formula render result lacks its image or size"},
      {"a second answer for the same request is dropped",
       [](const json& id) {
         // Both answers go out within one emit. The first settles the formula, so the later
         // success must not overwrite the failure.
         return std::vector<json>{{{"request_id", id}, {"success", false}, {"error", "first"}},
                                  {{"request_id", id},
                                   {"success", true},
                                   {"base64", "QUJD"},
                                   {"width", 1},
                                   {"height", 1}}};
       },
       std::nullopt, "first"},
      {"answers for other requests are dropped",
       [](const json&) {
         // Nothing answers the real id, so the formula waits out its limit. The expected message
         // says 60s although quick_options() waits 300 ms: the text is fixed and not built from
         // the option.
         return std::vector<json>{{{"request_id", "someone-else"}, {"success", false}}};
       },
       std::nullopt, "Formula rendering timeout (60s exceeded)"},
  };
  // Answers that are not a render result are dropped, and the formula runs into its time-out.
  const std::vector<std::function<json(const std::string& id)>> unreadable = {
      [](const std::string&) {
        // Without an id the answer cannot be matched to a request, however complete the rest is.
        return json{{"success", true}, {"base64", "QUJD"}, {"width", 1}, {"height", 1}};
      },
      [](const std::string& id) {
        // The id matches, but a string is not accepted as the success flag.
        return json{{"request_id", id}, {"success", "yes"}};
      },
      [](const std::string& id) {
        // Sizes must be whole numbers that are not negative. A bad type makes the whole answer
        // unreadable, unlike a missing size, which is reported as an error.
        return json{{"request_id", id},
                    {"success", true},
                    {"base64", "QUJD"},
                    {"width", -1},
                    {"height", 1}};
      },
      [](const std::string& id) {
        return json{{"request_id", id},
                    {"success", true},
                    {"base64", "QUJD"},
                    {"width", 1.5},
                    {"height", 1}};
      },
      [](const std::string& id) {
        // Written as text because a json object cannot hold one key twice. The repeated key makes
        // the answer unreadable even though both values agree.
        return json(R"({"request_id":")" + id + R"(","success":false,"success":false})");
      },
      [](const std::string&) { return json("not json"); },
      [](const std::string& id) {
        // Valid JSON with the right id, but an array is not a render result.
        return json::array({id, false});
      },
  };
  std::vector<Case> all = cases;
  for (const auto& payload : unreadable) {
    // Each unreadable payload becomes an ordinary case with the time-out as its outcome, so one
    // loop checks them all.
    all.push_back(
        {"unreadable",
         [payload](const json& id) { return std::vector<json>{payload(id.get<std::string>())}; },
         std::nullopt, "Formula rendering timeout (60s exceeded)"});
  }

  for (const auto& c : all) {
    SCOPED_TRACE(c.name);
    // The lambda keeps a reference to the case, which is an element of a vector that outlives the
    // shell and no longer grows.
    auto shell = std::make_shared<ScriptedRenderer>(
        [&c](const json& request) { return c.answer(request.at("request_id")); });
    const auto outcomes = render(shell, formulas({"a+b"}));
    ASSERT_EQ(outcomes.size(), 1u);
    // A case with an image expects success; otherwise its error text must match exactly.
    if (c.image) {
      ASSERT_TRUE(outcomes[0]) << outcomes[0].error();
      EXPECT_EQ(outcomes[0]->base64, c.image->base64);
      EXPECT_EQ(outcomes[0]->width, c.image->width);
      EXPECT_EQ(outcomes[0]->height, c.image->height);
    } else {
      ASSERT_FALSE(outcomes[0]);
      EXPECT_EQ(outcomes[0].error(), c.error);
    }
    // A failed formula still counts as finished, and the batch still ends with "done".
    const auto progress = shell->events_named(kFormulaProgressEvent);
    // Start, update and done for a batch of one.
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_EQ(progress[1].at("state"), "update");
    EXPECT_EQ(progress[2].at("state"), "done");
  }
}

TEST(FormulaRendererService, AWindowThatCannotBeMadeReadyFailsEveryFormulaWithOneFailedEvent) {
  struct Case {
    const char* name;
    std::function<void(ScriptedRenderer&)> arrange;
    std::string error;
    bool window_left_open;
  };
  // The cases differ in whether a window was made before readiness failed. Where it was, it stays
  // open, and no close is scheduled for it.
  const std::vector<Case> cases = {
      {"the window cannot be built",
       [](ScriptedRenderer& shell) { shell.fail("create", "no display"); },
       "Failed to create renderer window: no display", false},
      {"the page never announces itself", [](ScriptedRenderer& shell) { shell.announce = false; },
       "Formula renderer initialization timeout", true},
      {"the shell drops the ready listener",
       [](ScriptedRenderer& shell) { shell.drop_ready_listener = true; },
       "Ready signal sender dropped", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto shell = std::make_shared<ScriptedRenderer>();
    c.arrange(*shell);
    const auto outcomes = render(shell, formulas({"a", "b"}));

    ASSERT_EQ(outcomes.size(), 2u);
    for (const auto& outcome : outcomes) {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error(), c.error);
    }
    // This is the only progress event: a batch that never gets a ready window sends neither start
    // nor done. Current stays 0 although both formulas end with an error.
    const json failed = {{"current", 0}, {"error", c.error}, {"state", "failed"}, {"total", 2}};
    EXPECT_EQ(shell->events_named(kFormulaProgressEvent), std::vector<json>{failed});
    EXPECT_TRUE(shell->events_named(kRenderFormulaEvent).empty());
    EXPECT_TRUE(shell->timer_delays().empty());
    EXPECT_EQ(shell->window_exists(kRendererLabel), c.window_left_open);
  }
}

TEST(FormulaRendererService, AnExistingWindowIsUsedWithoutWaitingForAnAnnouncement) {
  auto shell = std::make_shared<ScriptedRenderer>();
  // With the page silent, a service that waited for the announcement would run into the ready
  // time-out and the check below would fail.
  shell->announce = false;
  shell->add_window(kRendererLabel);
  FormulaRendererService service(shell, quick_options());
  EXPECT_TRUE(service.ensure_renderer_ready());

  const auto outcomes = service.render_formulas_with_limit(formulas({"a"}), 1);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_TRUE(outcomes[0]);
  // Only the window that was already there: nothing new was created or moved.
  EXPECT_EQ(shell->window(kRendererLabel)->options.url, "index.html");
}

TEST(FormulaRendererService, ReadinessIsWaitedForOnlyByTheCallThatCreatesTheWindow) {
  auto shell = std::make_shared<ScriptedRenderer>();
  FormulaRendererService first(shell, quick_options());
  ASSERT_TRUE(first.ensure_renderer_ready());
  // Silenced after the first service is ready, so the second can succeed only by not waiting.
  shell->announce = false;
  FormulaRendererService second(shell, quick_options());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(second.ensure_renderer_ready());
  // Finishing sooner than the ready time-out also shows that no wait took place.
  EXPECT_LT(std::chrono::steady_clock::now() - started, kShortWait);
}

TEST(FormulaRendererService, KeepsAtMostLimitRequestsOutstanding) {
  for (const std::size_t limit : {std::size_t{1}, std::size_t{3}}) {
    SCOPED_TRACE(limit);
    auto shell = std::make_shared<ScriptedRenderer>();
    // Delayed answers come from other threads, which leaves requests open long enough to overlap.
    // Answered at once, a request would already be finished when its own emit returns.
    shell->answer_delay = 20ms;
    const auto batch = formulas({"a", "b", "c", "d", "e", "f"});
    const auto outcomes = render(shell, batch, limit);

    ASSERT_EQ(outcomes.size(), batch.size());
    for (std::size_t i = 0; i < batch.size(); ++i) {
      ASSERT_TRUE(outcomes[i]) << outcomes[i].error();
      EXPECT_EQ(outcomes[i]->base64, "png:" + batch[i].latex);
    }
    // Only an upper bound is checked, since how many requests really overlap depends on thread
    // timing.
    EXPECT_LE(shell->most_outstanding.load(), static_cast<int>(limit));
    // The progress counts up one by one whatever the order of completion.
    const auto progress = shell->events_named(kFormulaProgressEvent);
    ASSERT_EQ(progress.size(), batch.size() + 2);
    for (std::size_t i = 1; i <= batch.size(); ++i) {
      // Index 0 holds the start event, so the event at index i must report i finished formulas.
      EXPECT_EQ(progress[i].at("current"), i);
    }
  }
}

TEST(FormulaRendererService, ARequestThatCannotBeSentFailsItsFormulaOnly) {
  auto shell = std::make_shared<ScriptedRenderer>();
  FormulaRendererService service(shell, quick_options());
  // The window is made ready before the emit failure is switched on, so the failure meets the
  // render requests and not the preparation.
  ASSERT_TRUE(service.ensure_renderer_ready());
  shell->fail("emit", "view gone");

  const auto outcomes = service.render_formulas_with_limit(formulas({"a", "b"}), 1);
  ASSERT_EQ(outcomes.size(), 2u);
  for (const auto& outcome : outcomes) {
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "Failed to emit render-formula event: view gone");
  }
  // A batch that got its window schedules the close even if none of its formulas could be
  // rendered.
  EXPECT_EQ(shell->timer_delays().size(), 1u);
}

TEST(FormulaRendererService, ABatchStartedWithinTheCloseDelayKeepsItsWindow) {
  auto shell = std::make_shared<ScriptedRenderer>();
  const auto first = render(shell, formulas({"a"}));
  ASSERT_TRUE(first[0]) << first[0].error();
  ASSERT_EQ(shell->timer_delays().size(), 1u);

  // The first batch's close falls due while the second batch renders.
  bool close_due = true;
  shell->before_answer = [&] {
    // exchange() yields true just once, so the old close runs during the first request of the
    // second batch and not again for the later ones, when it could set off the new batch's own
    // timer.
    if (std::exchange(close_due, false)) {
      shell->run_timers();
    }
  };
  // The two batches run in separate service objects, so the knowledge that the window is in use
  // cannot live in one service alone.
  const auto second = render(shell, formulas({"b", "c", "d"}));
  for (const auto& outcome : second) {
    EXPECT_TRUE(outcome) << outcome.error();
  }
  EXPECT_TRUE(shell->window_exists(kRendererLabel));
  // Its own close still comes.
  shell->before_answer = nullptr;
  // With no batch running any more, the second close takes effect.
  shell->run_timers();
  EXPECT_FALSE(shell->window_exists(kRendererLabel));
}

TEST(FormulaRendererService, ARunnerThatCannotBeStartedLeavesNoTaskBehind) {
  // The second runner is queued and then refused, as a pool whose thread cannot be made would.
  auto refused = std::make_shared<std::vector<std::function<void()>>>();
  std::atomic<int> spawned{0};
  auto shell = std::make_shared<ScriptedRenderer>();
  shell->answer_delay = 20ms;
  RendererOptions options = quick_options();
  // The first task gets a real thread. Later ones are kept and then refused with the kind of
  // exception std::thread throws when it cannot start.
  options.spawn = [&spawned, refused](std::function<void()> task) {
    if (spawned++ == 0) {
      std::thread(std::move(task)).detach();
      return;
    }
    // Stored before the throw, so the task outlives its refusal and can be run at the end of the
    // test.
    refused->push_back(std::move(task));
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  const auto batch = formulas({"a", "b", "c", "d"});
  std::vector<FormulaRenderOutcome> outcomes;
  {
    FormulaRendererService service(shell, options);
    // The failed start must not escape from the call: the one running thread works through all
    // four formulas, and each keeps its place in the outcomes.
    EXPECT_NO_THROW(outcomes = service.render_formulas_with_limit(batch, 2));
  }
  ASSERT_EQ(outcomes.size(), batch.size());
  for (std::size_t i = 0; i < batch.size(); ++i) {
    ASSERT_TRUE(outcomes[i]) << outcomes[i].error();
    EXPECT_EQ(outcomes[i]->base64, "png:" + batch[i].latex);
  }
  // The refused task runs after all and finds nothing left to do.
  for (auto& task : *refused) {
    // By now the service is gone and the batch is finished, so the task may not touch the service
    // and must see for itself that no formula is left.
    task();
  }
  // Four requests for four formulas: the late task has sent none a second time.
  EXPECT_EQ(shell->events_named(kRenderFormulaEvent).size(), batch.size());
}

TEST(FormulaRendererService, AWindowGoneUnderTheBatchFailsTheRestAtOnce) {
  struct Case {
    const char* name;
    std::function<void(ScriptedRenderer&)> end;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"the page's web process ends",
       [](ScriptedRenderer& shell) { shell.end_page(kRendererLabel); }, kRendererStopped},
      {"the window is closed",
       [](ScriptedRenderer& shell) { (void)shell.destroy_window(kRendererLabel); },
       kRendererClosed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto shell = std::make_shared<ScriptedRenderer>();
    // The page answers the first request and is gone while the second is open.
    int requests = 0;
    shell->before_answer = [&] {
      // With a limit of 1 the second request is the second formula. The hook runs before the page
      // check, so this request is sent but not answered.
      if (++requests == 2) {
        c.end(*shell);
      }
    };
    RendererOptions options = quick_options();
    options.render_timeout = 30s;  // waiting for it would show as its text
    std::vector<FormulaRenderOutcome> outcomes;
    {
      FormulaRendererService service(shell, options);
      outcomes = service.render_formulas_with_limit(formulas({"a", "b", "c", "d"}), 1);
    }
    ASSERT_EQ(outcomes.size(), 4u);
    EXPECT_TRUE(outcomes[0]);
    for (std::size_t i = 1; i < outcomes.size(); ++i) {
      ASSERT_FALSE(outcomes[i]);
      // The formula that was open and the two not yet sent get the same reason.
      EXPECT_EQ(outcomes[i].error(), c.error);
    }
    // Nothing more is sent to a page that is gone, and its window does not stay.
    EXPECT_EQ(shell->events_named(kRenderFormulaEvent).size(), 2u);
    // No timer is run before this check, so the window is gone without waiting for a delayed
    // close.
    EXPECT_FALSE(shell->window_exists(kRendererLabel));
    const auto progress = shell->events_named(kFormulaProgressEvent);
    // Start, four updates and done: formulas that were never sent are counted as finished too.
    ASSERT_EQ(progress.size(), 6u);
    EXPECT_EQ(progress.back(), json::parse(R"({"current":4,"state":"done","total":4})"));

    // The next batch makes a window of its own.
    shell->before_answer = nullptr;
    const auto next = render(shell, formulas({"e"}));
    ASSERT_TRUE(next[0]) << next[0].error();
    // One window for the broken batch and one for this batch.
    EXPECT_EQ(shell->windows_created.load(), 2);
  }
}

TEST(FormulaRendererService, AWindowWhosePageHasEndedIsReplacedBeforeTheBatch) {
  auto shell = std::make_shared<ScriptedRenderer>();
  // Added directly and not through create_window(), so the count below covers just the
  // replacement.
  shell->add_window(kRendererLabel);
  shell->end_page(kRendererLabel);  // no service was listening
  const auto outcomes = render(shell, formulas({"a"}));
  ASSERT_TRUE(outcomes[0]) << outcomes[0].error();
  EXPECT_EQ(shell->windows_created.load(), 1);
  // The address tells the new window from the one added above, whose address would be the fake's
  // "index.html".
  EXPECT_EQ(shell->window(kRendererLabel)->options.url, "formula-renderer.html");
}

TEST(FormulaRendererService, CancellingEndsEveryWaitOfTheBatch) {
  struct Case {
    const char* name;
    std::function<void(ScriptedRenderer&, std::stop_source&)> arrange;
    std::size_t rendered;  // formulas rendered before the cancellation
    bool started;          // whether the batch got past the window's readiness
  };
  const std::vector<Case> cases = {
      {"while a formula is open",
       [](ScriptedRenderer& shell, std::stop_source& source) {
         // The counter is shared because the hook keeps running after arrange has returned.
         auto requests = std::make_shared<int>(0);
         shell.before_answer = [requests, &source] {
           if (++*requests == 2) {
             // The page still answers this second request right after the stop, yet the formula is
             // expected to end as cancelled: the cancellation wins over an answer that comes
             // later.
             source.request_stop();
           }
         };
       },
       1, true},
      {"while the page is awaited",
       [](ScriptedRenderer& shell, std::stop_source& source) {
         shell.announce = false;
         // Stops while the window is being created; as the page stays silent, just the token can
         // end the wait that follows.
         shell.on_create = [&source] { source.request_stop(); };
       },
       0, false},
      {"before the batch",
       [](ScriptedRenderer&, std::stop_source& source) { source.request_stop(); }, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto shell = std::make_shared<ScriptedRenderer>();
    std::stop_source source;
    c.arrange(*shell, source);
    RendererOptions options = quick_options();
    // Both limits are far longer than the test should take, so a wait that ignored the token would
    // end in a time-out text instead of the cancellation.
    options.ready_timeout = 30s;
    options.render_timeout = 30s;
    FormulaRendererService service(shell, options);
    const auto outcomes =
        service.render_formulas_with_limit(formulas({"a", "b", "c"}), 1, source.get_token());
    ASSERT_EQ(outcomes.size(), 3u);
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      if (i < c.rendered) {
        EXPECT_TRUE(outcomes[i]) << outcomes[i].error();
      } else {
        ASSERT_FALSE(outcomes[i]);
        EXPECT_EQ(outcomes[i].error(), "Conversion canceled");
      }
    }
    const auto progress = shell->events_named(kFormulaProgressEvent);
    ASSERT_FALSE(progress.empty());
    // A batch cancelled after its window was ready still closes its progress with done; one that
    // never got that far reports failed.
    EXPECT_EQ(progress.back().at("state"), c.started ? "done" : "failed");
  }
}

TEST(FormulaRendererService, CancellingEndsTheWaitForAnotherBatchsWindow) {
  auto shell = std::make_shared<ScriptedRenderer>();
  shell->announce = false;
  RendererOptions options = quick_options();
  options.ready_timeout = 30s;
  // The first service holds the window lock while it waits for a page that stays silent.
  FormulaRendererService first(shell, options);
  std::thread holder([&first] { EXPECT_TRUE(first.ensure_renderer_ready()); });
  // Once the window exists, the first service has made it and is on its way into the silent wait,
  // so the second service meets a window that is still being prepared.
  while (!shell->window_exists(kRendererLabel)) {
    std::this_thread::sleep_for(5ms);
  }
  std::stop_source source;
  // The short delay gives the second service time to start waiting before the stop arrives.
  std::thread canceller([&source] {
    std::this_thread::sleep_for(50ms);
    source.request_stop();
  });
  FormulaRendererService second(shell, options);
  const auto outcomes = second.render_formulas_with_limit(formulas({"a"}), 1, source.get_token());
  ASSERT_FALSE(outcomes[0]);
  EXPECT_EQ(outcomes[0].error(), "Conversion canceled");
  canceller.join();
  // Must come before the join: the holder waits for this announcement, and without it would sit
  // out its 30 seconds and fail its own check.
  shell->page_emits(kRendererReadyEvent, json{{"ready", true}});
  holder.join();
}

TEST(FormulaRendererService, TheDelayedCloseRemovesOnlyTheRendererWindow) {
  auto shell = std::make_shared<testing::FakeAppHandle>();
  shell->add_window(kRendererLabel);
  shell->add_window("main");
  // Called without a service, so the plain fake shell is enough. The window stays until the timer
  // runs, and "main" shows that the close picks its window by label.
  schedule_close_window(shell, 2s);
  EXPECT_TRUE(shell->window_exists(kRendererLabel));
  shell->run_timers();
  EXPECT_FALSE(shell->window_exists(kRendererLabel));
  EXPECT_TRUE(shell->window_exists("main"));
}

}  // namespace
}  // namespace tessarine::services::formula_renderer_service
