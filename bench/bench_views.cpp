// How long a view button takes: from "clicked" to show_view returning (the
// view loaded, analysed, written and its rows set up, Fix re-evaluated), and
// to the first frame drawn after it, which shows the view's first screen;
// beside the pieces the time goes to. Needs a display; run it under
// scripts/test-session.sh:
//   scripts/test-session.sh build/bench/bench_views [--shape=demo|year|all|stress] [--events=N]
//       [--big-report=MB | --big-plain=MB | --long=KIND:N] [--state=DIR] [benchmark flags]
//   build/bench/bench_views --shape=year --write-state=DIR   (writes the state folder only)
// The state folder is the demo folder or a shape of the analysis benchmark;
// systemctl is a fake that answers nothing, as in the window tests.
// --big-report=MB instead shows one Markdown report of about MB megabytes in
// the window and prints the time to its first frame and the peak RSS (run it
// in a process of its own); --big-plain=MB shows the same text as plain lines.
// --long=KIND:N does the same for one degenerate text: one line of N MiB in a
// paragraph, a table cell, a code block or a plain text (KIND paragraph, cell,
// code, plain), or a table of N rows (KIND rows); --long=demo:VIEW shows the
// demo folder's text of a view (status, analyze, report), the yardstick for
// the others; --long=file:PATH shows the Markdown text of a file (a view's
// text saved from a hostile package). --state=DIR reads that state folder where the demo folder is
// read (a hostile package's folder, unpacked).
#include <gtk/gtk.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bus/identifiers.hpp"
#include "records/captures.hpp"
#include "system/install.hpp"
#include "report/analyze_report.hpp"
#include "report/live_facts.hpp"
#include "report/status.hpp"
#include "ticket/ticket.hpp"
#include "render/render_widgets.hpp"
#include "render/report_list.hpp"
#include "support/bench_args.hpp"
#include "support/synthetic_state.hpp"
#include "window/views.hpp"
#include "window/window.hpp"

namespace {

using namespace memwarden;
using namespace memwarden::bench;

struct ViewCase {
    const char* word;
    const char* button;
};
constexpr ViewCase kViews[] = {{"status", "Status"}, {"analyze", "Analyze"}, {"report", "Report"}};

GtkWidget* find_button(GtkWidget* root, std::string_view label) {
    if (GTK_IS_BUTTON(root)) {
        const char* l = gtk_button_get_label(GTK_BUTTON(root));
        if (l != nullptr && label == l) return root;
    }
    for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c))
        if (GtkWidget* found = find_button(c, label)) return found;
    return nullptr;
}

void drain() {
    for (int i = 0; i < 10000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
}

// Runs the main loop until the window's frame clock has painted once more
// (bounded at two seconds).
void wait_for_frame(GtkWidget* window) {
    GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
    if (clock == nullptr) return;
    bool painted = false;
    const gulong id = g_signal_connect(
        clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer data) { *static_cast<bool*>(data) = true; }),
        &painted);
    gtk_widget_queue_draw(window);
    const gint64 deadline = g_get_monotonic_time() + 2 * G_USEC_PER_SEC;
    while (!painted && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_signal_handler_disconnect(clock, id);
}

// A Markdown report of about `bytes` bytes, shaped like the real ones:
// headings, paragraphs, lists and long tables.
std::string big_report(std::size_t bytes) {
    std::string text = "# A long report\n\nSPD now: corrupted\n\n";
    for (std::size_t section = 0; text.size() < bytes; ++section) {
        text += "## Section " + std::to_string(section) + "\n\nA paragraph about boot " + std::to_string(section) +
                ": healthy, then corrupted after a warm reboot; the memory map shrank.\n\n";
        text += "- one item\n- another item with `code`\n\n";
        text += "| Boot | Kind | Start | End | Events | Alerts | SPD | Notes |\n|---|---|---|---|---|---|---|---|\n";
        for (int row = 0; row < 500; ++row)
            text += "| " + std::to_string(row) +
                    " | unexpected_power_loss | 2026-01-29T07:21:09Z | 2026-01-29T09:21:09Z | 12 | 1 | healthy | "
                    "6578621 / 4 |\n";
        text += "\n";
    }
    // As long as the text, as a report read from its file would be.
    text.shrink_to_fit();
    return text;
}

// Shows a text in the window and prints how long it took to be shown, to its
// first frame, and until the list has built what it builds after that (the
// rows beyond the first screen) and drawn again: the window answers only
// then.
int show_text(ReportWindow& window, const char* name, const std::string& text, bool plain, long before) {
    const gint64 start = g_get_monotonic_time();
    auto document = plain ? plain_text_document(text) : markdown_document(text);
    const gint64 made = g_get_monotonic_time();
    report_list_show(window.content_list.get(), std::move(document));
    const gint64 shown = g_get_monotonic_time();
    wait_for_frame(GTK_WIDGET(window.window.get()));
    const gint64 drawn = g_get_monotonic_time();
    drain();
    wait_for_frame(GTK_WIDGET(window.window.get()));
    const gint64 settled = g_get_monotonic_time();
    const auto ms = [start](gint64 at) { return static_cast<double>(at - start) / 1000.0; };
    std::printf(
        "%s: %zu bytes; parsed %.0f ms, shown %.0f ms, first frame %.0f ms, settled %.0f ms; peak RSS %ld KiB (%ld "
        "KiB before the text)\n",
        name, text.size(), ms(made), ms(shown), ms(drawn), ms(settled), peak_rss_kib(), before);
    return 0;
}

int run_big_report(ReportWindow& window, std::size_t megabytes, bool plain) {
    const long before = peak_rss_kib();
    return show_text(window, "big report", big_report(megabytes * 1000 * 1000), plain, before);
}

// A text with one degenerate part, the rest as a report has it.
struct LongText {
    std::string text;
    bool plain = false;
};

std::optional<LongText> long_text(std::string_view kind, std::size_t n) {
    // One value with no blank to break at, as a broken capture has it.
    const auto line = [n] { return std::string(n << 20, 'A'); };
    const std::string lead = "# Report\n\nSPD now: corrupted\n\n";
    if (kind == "paragraph") return LongText{lead + "Value: " + line() + "\n\nafter\n"};
    if (kind == "cell")
        return LongText{lead + "| Item | Details |\n|---|---|\n| flags | " + line() + " |\n| b | c |\n"};
    if (kind == "code") return LongText{lead + "```\n" + line() + "\n```\n\nafter\n"};
    if (kind == "plain") return LongText{"SPD now: corrupted\n" + line() + "\nafter\n", true};
    if (kind == "rows") {
        std::string text = lead +
                           "| Boot | Kind | Start | End | Events | Alerts | SPD | Notes |\n"
                           "|---|---|---|---|---|---|---|---|\n";
        for (std::size_t row = 0; row < n; ++row)
            text += fmt::format(
                "| {} | cold_boot | 2026-01-{:02}T07:21:09Z | 2026-01-{:02}T09:21:09Z | {} | 0 | healthy | |\n", row,
                row % 28 + 1, row % 28 + 1, row % 97);
        return LongText{std::move(text)};
    }
    return std::nullopt;
}

int run_long(ReportWindow& window, const std::string& spec) {
    const std::size_t colon = spec.find(':');
    const std::string kind = spec.substr(0, colon);
    const std::string value = colon == std::string::npos ? std::string() : spec.substr(colon + 1);
    const long before = peak_rss_kib();
    if (kind == "demo") {
        const ViewText view = load_view_text(value, std::nullopt);
        return show_text(window, spec.c_str(), view.text, !view.markdown, before);
    }
    if (kind == "file") {
        std::ifstream in(value, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.eof() && !in) {
            std::fprintf(stderr, "bench_views: --long=%s: cannot read the file\n", spec.c_str());
            return 2;
        }
        return show_text(window, spec.c_str(), text, false, peak_rss_kib());
    }
    const std::optional<LongText> text = long_text(kind, std::strtoul(value.c_str(), nullptr, 10));
    if (!text) {
        std::fprintf(stderr, "bench_views: --long=%s: unknown kind\n", spec.c_str());
        return 2;
    }
    return show_text(window, spec.c_str(), text->text, text->plain, before);
}

struct Fixture {
    std::shared_ptr<ReportWindow> window;
    std::string state_dir;
};

void register_benchmarks(Fixture& fx, const std::string& suffix) {
    for (const ViewCase& view : kViews) {
        GtkWidget* button = find_button(GTK_WIDGET(fx.window->window.get()), view.button);
        benchmark::RegisterBenchmark(("click_to_shown/" + std::string(view.word) + "/" + suffix).c_str(),
                                     [&fx, button](benchmark::State& run) {
                                         for (auto _ : run) {
                                             g_signal_emit_by_name(button, "clicked");
                                             run.PauseTiming();
                                             drain();
                                             run.ResumeTiming();
                                         }
                                     })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("click_to_frame/" + std::string(view.word) + "/" + suffix).c_str(),
                                     [&fx, button](benchmark::State& run) {
                                         for (auto _ : run) {
                                             g_signal_emit_by_name(button, "clicked");
                                             wait_for_frame(GTK_WIDGET(fx.window->window.get()));
                                             // A user's pause between clicks: the idle work left.
                                             run.PauseTiming();
                                             drain();
                                             run.ResumeTiming();
                                         }
                                     })
            ->Unit(benchmark::kMillisecond);
    }

    // Where a click's time goes. A live view other than Probe loads and
    // analyses twice: once for the text, once more for the Fix button.
    benchmark::RegisterBenchmark(("piece/load_captures/" + suffix).c_str(), [&fx](benchmark::State& run) {
        for (auto _ : run) benchmark::DoNotOptimize(load_captures(fx.state_dir).data());
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("piece/load_state/" + suffix).c_str(), [](benchmark::State& run) {
        for (auto _ : run) benchmark::DoNotOptimize(load_state(std::nullopt).analysis.pattern.data());
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("piece/live_facts_with_units/" + suffix).c_str(), [](benchmark::State& run) {
        for (auto _ : run) benchmark::DoNotOptimize(gather_live_facts(UnitStates::Query).kernel_release.data());
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("piece/live_facts/" + suffix).c_str(), [](benchmark::State& run) {
        for (auto _ : run) benchmark::DoNotOptimize(gather_live_facts(UnitStates::Skip).kernel_release.data());
    })->Unit(benchmark::kMillisecond);

    for (const ViewCase& view : kViews) {
        const std::string word = view.word;
        benchmark::RegisterBenchmark(("piece/text/" + word + "/" + suffix).c_str(), [word](benchmark::State& run) {
            const LoadedState state = load_state(std::nullopt);
            const LiveFacts live = gather_live_facts(word == "status" ? UnitStates::Query : UnitStates::Skip);
            for (auto _ : run) {
                std::string text = word == "status" ? status_text(state.events, state.analysis, live)
                                   : word == "analyze"
                                       ? analyze_report(state.events, state.analysis, live)
                                       : ticket_report(state.share, state.events, state.analysis, state.config, live);
                benchmark::DoNotOptimize(text.data());
            }
        })->Unit(benchmark::kMillisecond);
        // The rendering half of a click: the text already written, from
        // handing it to the window to the first frame that shows it.
        benchmark::RegisterBenchmark(("render_to_frame/" + word + "/" + suffix).c_str(), [&fx,
                                                                                          word](benchmark::State& run) {
            const ViewText text = load_view_text(word, std::nullopt);
            GtkListView* list = fx.window->content_list.get();
            for (auto _ : run) {
                report_list_show(list, text.markdown ? markdown_document(text.text) : plain_text_document(text.text));
                wait_for_frame(GTK_WIDGET(fx.window->window.get()));
                run.PauseTiming();
                drain();
                run.ResumeTiming();
            }
        })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("piece/document/" + word + "/" + suffix).c_str(), [word](benchmark::State& run) {
            const ViewText text = load_view_text(word, std::nullopt);
            for (auto _ : run) {
                auto document = text.markdown ? markdown_document(text.text) : plain_text_document(text.text);
                benchmark::DoNotOptimize(document->items.data());
            }
        })->Unit(benchmark::kMillisecond);
        // Every row built at once into a box, as the window did before it
        // built only the rows on screen.
        benchmark::RegisterBenchmark(("piece/all_widgets/" + word + "/" + suffix).c_str(), [word](
                                                                                               benchmark::State& run) {
            const ViewText text = load_view_text(word, std::nullopt);
            run.counters["text_bytes"] = static_cast<double>(text.text.size());
            for (auto _ : run) {
                GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
                g_object_ref_sink(box);
                if (text.markdown)
                    render_markdown(GTK_BOX(box), text.text);
                else
                    render_plain_text(GTK_BOX(box), text.text);
                run.PauseTiming();
                g_clear_object(&box);
                run.ResumeTiming();
            }
        })->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // "demo" is ours; the synthetic shapes are the shared flag's.
    bool demo = false;
    std::size_t big_megabytes = 0;
    bool big_plain = false;
    std::string long_spec;
    std::string state_dir;    // read instead of the demo folder
    std::string write_state;  // only write the shape's state folder there (for scripts/bench-startup.sh)
    std::vector<char*> kept;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--shape=demo") {
            demo = true;
        } else if (arg.rfind("--write-state=", 0) == 0) {
            write_state = argv[i] + 14;
        } else if (arg.rfind("--big-report=", 0) == 0) {
            big_megabytes = std::strtoul(argv[i] + 13, nullptr, 10);
        } else if (arg.rfind("--long=", 0) == 0) {
            long_spec = argv[i] + 7;
            demo = true;
        } else if (arg.rfind("--state=", 0) == 0) {
            state_dir = argv[i] + 8;
            demo = true;
        } else if (arg.rfind("--big-plain=", 0) == 0) {
            big_megabytes = std::strtoul(argv[i] + 12, nullptr, 10);
            big_plain = true;
        } else {
            kept.push_back(argv[i]);
        }
    }
    auto args = parse_bench_args(static_cast<int>(kept.size()), kept.data(), "bench_views");
    if (!args) return 2;
    if (!write_state.empty()) {
        try {
            const SyntheticState state = write_synthetic_state(write_state, args->shape, args->events);
            std::printf("%s\n", state.dir.c_str());
            return 0;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "bench_views: %s\n", error.what());
            return 1;
        }
    }

    if (!gtk_init_check()) {
        std::fprintf(stderr, "bench_views: no display (run it under scripts/test-session.sh)\n");
        return 1;
    }
    const std::string root = make_bench_root("bench_views");
    if (root.empty()) return 1;
    SyntheticState synthetic;
    std::string shape_name = "demo";
    if (demo) {
        synthetic.dir = state_dir.empty() ? std::string(MEMWARDEN_SOURCE_DIR) + "/examples/demo-state" : state_dir;
    } else {
        try {
            synthetic = write_synthetic_state(root + "/state", args->shape, args->events);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "bench_views: %s\n", error.what());
            remove_tree(root);
            return 1;
        }
        shape_name = args->shape == Shape::year ? "year" : args->shape == Shape::stress ? "stress" : "all";
        std::fprintf(stderr, "state: %zu events, %zu alerts, %zu capture folders, %zu files, %zu bytes\n",
                     synthetic.events, synthetic.alerts, synthetic.capture_folders, synthetic.files.size(),
                     synthetic.bytes);
    }

    // The fake systemctl first on PATH; the state folder through the
    // configuration's override; the share folder as the program finds it.
    ::mkdir((root + "/bin").c_str(), 0700);
    {
        std::ofstream fake(root + "/bin/systemctl");
        fake << "#!/bin/sh\nexit 0\n";
    }
    ::chmod((root + "/bin/systemctl").c_str(), 0755);
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (root + "/bin:" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    ::setenv("MEMWARDEN_STATE_DIR", synthetic.dir.c_str(), 1);
    std::fprintf(stderr, "share: %s\n", share_dir().c_str());

    auto* app = GTK_APPLICATION(g_object_new(GTK_TYPE_APPLICATION, "application-id", kApplicationId, "flags",
                                             G_APPLICATION_NON_UNIQUE, nullptr));
    g_application_register(G_APPLICATION(app), nullptr, nullptr);
    Fixture fx{build_window(app, WindowLaunch{"status", std::nullopt, nullptr, nullptr, {}}), synthetic.dir};
    const gint64 deadline = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
    while (!gtk_widget_get_mapped(GTK_WIDGET(fx.window->window.get())) && g_get_monotonic_time() < deadline)
        g_main_context_iteration(nullptr, FALSE);
    drain();

    if (big_megabytes > 0 || !long_spec.empty()) {
        const int status =
            long_spec.empty() ? run_big_report(*fx.window, big_megabytes, big_plain) : run_long(*fx.window, long_spec);
        gtk_window_destroy(fx.window->window.get());
        drain();
        remove_tree(root);
        return status;
    }
    register_benchmarks(fx, demo ? std::string("demo") : shape_name + "/" + std::to_string(synthetic.events));
    benchmark::Initialize(&args->rest_count, args->rest.data());
    if (benchmark::ReportUnrecognizedArguments(args->rest_count, args->rest.data())) {
        remove_tree(root);
        return 2;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::fprintf(stderr, "peak RSS: %ld KiB\n", peak_rss_kib());

    gtk_window_destroy(fx.window->window.get());
    drain();
    fx.window.reset();
    g_clear_object(&app);
    remove_tree(root);
    return 0;
}
