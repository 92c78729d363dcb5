// Every value of a workspace or Gating-ML file that can identify someone: each sample's
// name, the path of its data file, the keywords it caches, and every other attribute value
// and text, each located for an in-place edit (TValueEdit, batch/text/xmlscan.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "batch/workspace/workspace.h"

enum class TFieldKind {
  SampleName,     // a sample node's name (its name, or its nodeName as FlowJo 9.7 writes it)
  DataSetPath,    // a DataSet uri, or the alias FlowJo for the Mac writes as its text: where
                  // the sample's file lies
  CachedKeyword,  // the value of a keyword a sample caches
  Other,          // any other attribute value or element text
  Comment,        // the text of an XML comment: free text, which Gating-ML files hold
};

struct TWorkspaceField {
  TFieldKind Kind = TFieldKind::Other;
  int32_t Sample = -1;    // into TWorkspace::Samples; -1 when the field belongs to none
  std::string Keyword;    // a CachedKeyword's keyword name
  std::string Value;      // decoded, UTF-8
  // A comment's: the element whose start tag last came before it (-1: none did).
  int32_t Element = 0;
  int32_t Attribute = 0;  // -1: the element's text, or a comment
  int64_t Begin = 0;      // the value's bytes in the workspace; a comment's between "<!--" and "-->"
  int64_t End = 0;
  char Quote = '"';
  int64_t Line = 0;  // of the element; of a comment, the line it begins on
  // Text broken by markup, a comment or a CDATA section: no in-place edit can change it.
  // Begin and End are then -1.
  bool Broken = false;
  // For messages, and never holding a value: "sample name of sample 2, line 12", "keyword $FIL
  // of sample 1, line 40", "DataSet uri of sample 1, line 5", "DataSet alias of sample 1,
  // line 7", "attribute modifiedDate of Workspace, line 2", "text of Note, line 9", "comment
  // after Gate, line 14", "comment before the root element, line 2"; samples by their number
  // in document order, from 1.
  std::string Where;
};

// Every field of workspace, in document order (by element; an element's attributes, then the
// comments after its start tag, then its text), from one more streaming scan of its Bytes: an
// empty attribute value, and text or a comment of blanks only, are no field. Samples and cached keywords are those workspace holds, matched by
// their elements. Throws EBatchError as ScanXml does.
std::vector<TWorkspaceField> ReadWorkspaceFields(const TWorkspace& workspace);
