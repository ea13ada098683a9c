#include "window/views.hpp"

#include <malloc.h>

#include <cstdlib>

#include <fmt/format.h>

#include "records/captures.hpp"
#include "analysis/hub_probe.hpp"
#include "system/install.hpp"
#include "report/analyze_report.hpp"
#include "report/live_facts.hpp"
#include "report/status.hpp"
#include "ticket/ticket.hpp"
#include "window/decisions.hpp"
#include "window/run_beside.hpp"
#include "render/report_list.hpp"
#include "window/style.hpp"
#include "util/text.hpp"

namespace memwarden {

namespace {

// A selectable report label may hold the focus (the window gives it to the
// first one); removing it while focused trips GTK's focus tracking.
void unfocus_content(ReportWindow& w) {
    GtkWidget* focus = gtk_window_get_focus(w.window.get());
    if (focus != nullptr && gtk_widget_is_ancestor(focus, GTK_WIDGET(w.content_list.get())))
        gtk_window_set_focus(w.window.get(), nullptr);
}

// Fills the content box with the window's report text.
void render_content(ReportWindow& w) {
    unfocus_content(w);
    w.rendered_tone = report_tone();
    report_list_show(w.content_list.get(),
                     w.report_is_markdown ? markdown_document(*w.report_text) : plain_text_document(*w.report_text));
}

}  // namespace

namespace {

// The idle source that frees the last view's load once its frame is drawn;
// 0 when none is pending. Only the main thread touches it.
guint pending_free = 0;

// A click handled before the low-priority free has run would otherwise load
// the package again beside the load still held.
void free_pending_load() {
    if (pending_free != 0) g_source_remove(pending_free);
}

// The first view's load is made on a thread of its own, in that thread's
// heap arena, which the main thread's later loads never reuse: once a load is
// freed its pages go back to the system, or each click would hold a load more.
void free_load_after_frame(LoadedState loaded) {
    free_pending_load();
    pending_free = g_idle_add_full(
        G_PRIORITY_LOW, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, new LoadedState(std::move(loaded)),
        [](gpointer data) {
            pending_free = 0;
            delete static_cast<LoadedState*>(data);
            ::malloc_trim(0);
        });
}

bool preloadable(ViewMode mode, const std::optional<std::string>& package_root) {
    return mode != ViewMode::ProbeView || package_root.has_value();
}

// The running system's facts a view reads; none for a package's Probe, which
// shows what was captured. Their DMI identity also feeds the analysis, so it
// is read once.
std::optional<LiveFacts> view_live_facts(ViewMode mode, UnitStates status_units = UnitStates::Query) {
    if (mode == ViewMode::ProbeView) return std::nullopt;
    return gather_live_facts(mode == ViewMode::StatusView ? status_units : UnitStates::Skip);
}

const TextMap* live_dmi(const std::optional<LiveFacts>& live) {
    return live ? &live->dmi : nullptr;
}

// The text of a view from its load and the running system's facts.
ViewText view_text_of(ViewMode mode, LoadedState state, const std::optional<LiveFacts>& facts) {
    static const LiveFacts kNoFacts;
    const LiveFacts& live = facts ? *facts : kNoFacts;
    ViewText view_text;
    switch (mode) {
        case ViewMode::ProbeView: {
            static const Json kEmptyProbe = Json::object();
            const Json& hub = state.events.empty() ? kEmptyProbe : state.events.back()->hub();
            view_text.text = fmt::format("Captured hub.json (package, not a live probe)\n\n{}", hub_probe_summary(hub));
            break;
        }
        case ViewMode::AnalyzeView:
            view_text.text = analyze_report(state.events, state.analysis, live);
            view_text.markdown = true;
            break;
        case ViewMode::ReportView:
            view_text.text = ticket_report(state.share, state.events, state.analysis, state.config, live);
            view_text.markdown = true;
            break;
        case ViewMode::StatusView:
            view_text.text = status_text(state.events, state.analysis, live);
            break;
    }
    view_text.loaded = std::move(state);
    return view_text;
}

}  // namespace

ViewText load_view_text(std::string_view view, const std::optional<std::string>& package_root) {
    const ViewMode mode = view_mode_of(view);
    if (!preloadable(mode, package_root))
        return {probe_view_text(run_polkit_helper(HelperKind::Probe)), false, std::nullopt};
    const std::optional<LiveFacts> live = view_live_facts(mode);
    return view_text_of(mode, load_state(package_root, live_dmi(live)), live);
}

std::shared_ptr<ViewPreload> preload_view(std::string_view view, const std::optional<std::string>& package_root) {
    const std::string word = normalize_action(view);
    const ViewMode mode = view_mode_of(word);
    if (!preloadable(mode, package_root)) return nullptr;
    auto preload = std::make_shared<ViewPreload>();
    preload->view = word;
    preload->live = view_live_facts(mode, UnitStates::Skip);
    // GTK's start-up may change the environment meanwhile: systemctl gets it
    // as it is now, as it would have asked here.
    if (mode == ViewMode::StatusView)
        preload->unit_lines =
            run_beside([environment = ProgramEnvironment::current()] { return query_unit_lines(environment); });
    // The thread reads only files: nothing it does looks at the environment
    // that GTK's start-up may change meanwhile.
    preload->state = run_beside([source = state_source(package_root), live = preload->live]() mutable {
        return load_state_from(std::move(source), live_dmi(live));
    });
    return preload;
}

void show_view(ReportWindow& w, std::string_view action, ViewPreload* preload) {
    if (!w.window) return;  // the window is gone
    const std::string view = normalize_action(action);
    // The view shown goes before the next is loaded: a long report and its
    // document are as large as the load that replaces them. Nothing is drawn
    // in between.
    unfocus_content(w);
    report_list_clear(w.content_list.get());
    std::string().swap(*w.report_text);
    const bool preloaded = preload != nullptr && preload->view == view && preload->state.valid();
    if (preloaded && preload->unit_lines.valid()) preload->live->unit_lines = preload->unit_lines.get();
    free_pending_load();
    ViewText text = preloaded ? view_text_of(view_mode_of(view), preload->state.get(), preload->live)
                              : load_view_text(view, w.package_root);

    const std::string title = window_title(view);
    gtk_window_set_title(w.window.get(), title.c_str());
    set_label_text(w.title_label.get(), title);

    install_report_css();
    *w.report_text = std::move(text.text);
    w.report_is_markdown = text.markdown;
    render_content(w);

    const ViewMode mode = view_mode_of(view);
    gtk_widget_set_sensitive(GTK_WIDGET(w.status_button.get()), mode != ViewMode::StatusView);
    gtk_widget_set_sensitive(GTK_WIDGET(w.analyze_button.get()), mode != ViewMode::AnalyzeView);
    gtk_widget_set_sensitive(GTK_WIDGET(w.report_button.get()), mode != ViewMode::ReportView);
    gtk_widget_set_sensitive(GTK_WIDGET(w.probe_button.get()), mode != ViewMode::ProbeView);

    if (text.loaded)
        update_fix_button(w.fix_button.get(), *text.loaded);
    else
        update_fix_button(w.fix_button.get(), w.package_root.has_value());
    set_label_text(w.notice_label.get(), "");
    // A year of captures takes a while to free.
    if (text.loaded) free_load_after_frame(std::move(*text.loaded));
}

void rerender_view(ReportWindow& w) {
    if (!w.window) return;
    render_content(w);
}

namespace {

void set_fix_button(GtkButton* fix_button, const FixButtonState& state) {
    if (fix_button == nullptr) return;
    gtk_widget_set_sensitive(GTK_WIDGET(fix_button), state.sensitive);
    set_tooltip_text(GTK_WIDGET(fix_button), state.tooltip);
}

}  // namespace

void update_fix_button(GtkButton* fix_button, bool viewing_package) {
    if (viewing_package) {
        set_fix_button(fix_button, fix_button_state(true, {}, Analysis{}));
        return;
    }
    update_fix_button(fix_button, load_state(std::nullopt));
}

void update_fix_button(GtkButton* fix_button, const LoadedState& loaded) {
    set_fix_button(fix_button, fix_button_state(loaded.package, loaded.events, loaded.analysis));
}

}  // namespace memwarden
