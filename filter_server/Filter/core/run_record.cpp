/*
 * Builds the typed form items and the list of inputs that a run's manifest draws on. Each form
 * helper sets the type tag and the one matching value; note_input then stores such items with the
 * file's size and time.
 */
#include "core/run_record.h"

#include <sys/stat.h>

namespace lumo {

FormItem form_text(const std::string& key, const std::string& v) {
  FormItem f;
  f.type = FormItem::Text;
  f.key = key;
  f.text = v;
  return f;
}

FormItem form_number(const std::string& key, double v) {
  FormItem f;
  f.type = FormItem::Number;
  f.key = key;
  f.number = v;
  return f;
}

FormItem form_flag(const std::string& key, bool v) {
  FormItem f;
  f.type = FormItem::Flag;
  f.key = key;
  f.flag = v;
  return f;
}

void note_input(RunRecord& run, const std::string& path, const std::string& format, std::vector<FormItem> form) {
  // Only the chosen list is searched, so a path noted before the set opened gets a second record
  // inside it.
  std::vector<InputRecord>& list = run.set.open ? run.set.inputs : run.inputs;
  for (InputRecord& r : list) {
    if (r.path != path) continue;
    // A note with a form replaces even an earlier form; one without only fills in an empty format.
    if (!form.empty() || r.format.empty()) {
      r.format = format;
      r.form = std::move(form);
    }
    return;
  }
  InputRecord r;
  r.path = path;
  r.format = format;
  r.form = std::move(form);
  struct stat st;
  // If stat fails, the input is still listed, with size -1 and mtime_ns 0.
  if (::stat(path.c_str(), &st) == 0) {
    r.size = static_cast<int64_t>(st.st_size);
    r.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  }
  list.push_back(std::move(r));
}

std::string manifest_path(const std::string& dir, const std::string& prefix) {
  return dir + "/" + prefix + ".manifest.json";
}

}  // namespace lumo
