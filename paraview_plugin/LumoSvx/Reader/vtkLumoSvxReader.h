// ParaView reader of lumo_filter output sets: opens the set of a summary
// file P.svx in any layout and gives every sub-volume with nodes as one
// partition (an unstructured grid of the set's cell type) of a partitioned
// data set. The steps of the summary are the time steps (the step numbers
// as times); a request reads only the asked step's values, and the geometry
// of a sub-volume is read once and kept while the user steps through time.
// In a parallel ParaView each piece (rank) reads only its share of the
// sub-volumes. Every count and offset is checked against the file sizes
// (and the manifest's record of them) before anything is allocated; a file
// that does not fit ends the request with one error naming it, and nothing
// is shown.
#pragma once

#include <memory>

#include "LumoSvxReaderCoreModule.h"
#include "vtkPartitionedDataSetAlgorithm.h"

class LUMOSVXREADERCORE_EXPORT vtkLumoSvxReader : public vtkPartitionedDataSetAlgorithm {
 public:
  static vtkLumoSvxReader* New();
  vtkTypeMacro(vtkLumoSvxReader, vtkPartitionedDataSetAlgorithm);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  // The summary file P.svx of the set.
  vtkSetStringMacro(FileName);
  vtkGetStringMacro(FileName);

  // 1 when the name ends in .svx and the file is a summary whose header
  // describes an output set.
  static int CanReadFile(const char* name);

 protected:
  vtkLumoSvxReader();
  ~vtkLumoSvxReader() override;

  int RequestInformation(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;
  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;

 private:
  vtkLumoSvxReader(const vtkLumoSvxReader&) = delete;
  void operator=(const vtkLumoSvxReader&) = delete;

  char* FileName = nullptr;
  struct Internals;
  std::unique_ptr<Internals> Impl;
};
