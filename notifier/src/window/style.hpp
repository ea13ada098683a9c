#pragma once
// The report style sheet: heading sizes, table cells, e820 line colours.
namespace memwarden {

// Installs the sheet on the default display at the user priority (800). Its
// body runs once per process, on the first view; with no display then, the
// sheet is never installed.
void install_report_css();

}  // namespace memwarden
