// Export and Import in the shell: Export downloads everything held now as
// OTLP JSON lines; Import sends such a file (chosen, or dropped anywhere on
// the window) to the server and shows what went in and which lines failed.
import { useCallback, useEffect, useRef, useState } from 'react';
import { hostTransport } from '../api/hostTransport';
import { isGzip, readImportAnswer, type ImportAnswer } from './importAnswer';
import './exportImport.css';

const EXPORT_PATH = '/api/export';
const IMPORT_PATH = '/api/import';

interface ImportResult {
  fileName: string;
  answer: ImportAnswer;
}

async function sendFile(file: File): Promise<ImportAnswer> {
  const host = hostTransport();
  if (host.isAvailable()) {
    // The IDE relays text only.
    const result = await host.requestHttp('POST', IMPORT_PATH, await file.text());
    return readImportAnswer(result.status, result.body);
  }
  const headers: Record<string, string> = { 'Content-Type': 'application/x-ndjson' };
  if (isGzip(new Uint8Array(await file.slice(0, 2).arrayBuffer()))) headers['Content-Encoding'] = 'gzip';
  const response = await fetch(IMPORT_PATH, {
    method: 'POST',
    body: file,
    headers,
    cache: 'no-store',
    credentials: 'same-origin',
  });
  return readImportAnswer(response.status, await response.text());
}

function hasFiles(event: DragEvent): boolean {
  return Array.from(event.dataTransfer?.types ?? []).includes('Files');
}

export function ExportImport() {
  const inputRef = useRef<HTMLInputElement>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [results, setResults] = useState<ImportResult[] | null>(null);
  const [dragging, setDragging] = useState(false);

  const importFiles = useCallback(async (files: File[]) => {
    if (files.length === 0) return;
    const done: ImportResult[] = [];
    for (const file of files) {
      setBusy(file.name);
      try {
        done.push({ fileName: file.name, answer: await sendFile(file) });
      } catch (error) {
        done.push({ fileName: file.name, answer: readImportAnswer(0, String(error)) });
      }
    }
    setBusy(null);
    setResults(done);
  }, []);

  // Dropping a file anywhere on the window imports it.
  useEffect(() => {
    let depth = 0;
    const onEnter = (event: DragEvent) => {
      if (!hasFiles(event)) return;
      depth += 1;
      setDragging(true);
    };
    const onLeave = (event: DragEvent) => {
      if (!hasFiles(event)) return;
      depth = Math.max(0, depth - 1);
      if (depth === 0) setDragging(false);
    };
    const onOver = (event: DragEvent) => {
      if (hasFiles(event)) event.preventDefault();
    };
    const onDrop = (event: DragEvent) => {
      if (!hasFiles(event)) return;
      event.preventDefault();
      depth = 0;
      setDragging(false);
      void importFiles(Array.from(event.dataTransfer?.files ?? []));
    };
    window.addEventListener('dragenter', onEnter);
    window.addEventListener('dragleave', onLeave);
    window.addEventListener('dragover', onOver);
    window.addEventListener('drop', onDrop);
    return () => {
      window.removeEventListener('dragenter', onEnter);
      window.removeEventListener('dragleave', onLeave);
      window.removeEventListener('dragover', onOver);
      window.removeEventListener('drop', onDrop);
    };
  }, [importFiles]);

  return (
    <div className="export-import">
      <a className="export-import-button" href={EXPORT_PATH} download title="Download everything held now as OTLP JSON lines">
        Export
      </a>
      <button
        type="button"
        className="export-import-button"
        disabled={busy !== null}
        title="Load an OTLP JSON lines file (or drop one on the window)"
        onClick={() => inputRef.current?.click()}
      >
        {busy ? 'Importing…' : 'Import'}
      </button>
      <input
        ref={inputRef}
        type="file"
        className="export-import-file"
        aria-label="OTLP JSON lines file to import"
        accept=".jsonl,.ndjson,.json,.gz,application/x-ndjson,application/json,application/gzip"
        multiple
        onChange={(event) => {
          const files = Array.from(event.target.files ?? []);
          event.target.value = '';
          void importFiles(files);
        }}
      />
      {busy && (
        <span className="export-import-busy" role="status">
          Importing {busy}…
        </span>
      )}
      {dragging && (
        <div className="export-import-drop" aria-hidden="true">
          Drop OTLP JSON lines to import
        </div>
      )}
      {results && <ImportResults results={results} onClose={() => setResults(null)} />}
    </div>
  );
}

function ImportResults({ results, onClose }: { results: ImportResult[]; onClose: () => void }) {
  return (
    <section className="export-import-result" role="dialog" aria-label="Import result">
      <header>
        <h2>Import</h2>
        <button type="button" className="icon-button" aria-label="Close" onClick={onClose}>
          ×
        </button>
      </header>
      {results.map(({ fileName, answer }, index) => (
        <div key={index} className={`export-import-file-result status-${answer.status}`}>
          <h3>{fileName}</h3>
          <dl className="export-import-counts">
            <dt>Spans</dt>
            <dd data-count="spans">{answer.imported.spans}</dd>
            <dt>Metric points</dt>
            <dd data-count="metricPoints">{answer.imported.metricPoints}</dd>
            <dt>Log records</dt>
            <dd data-count="logRecords">{answer.imported.logRecords}</dd>
          </dl>
          <p className="export-import-message">{answer.message}</p>
          {answer.failedLines.length > 0 && (
            <ol className="export-import-failures" aria-label="Lines that failed">
              {answer.failedLines.map((failure) => (
                <li key={failure.line}>
                  <span className="export-import-line">line {failure.line}</span> {failure.message}
                </li>
              ))}
              {answer.moreFailedLines > 0 && <li>… and {answer.moreFailedLines} more</li>}
            </ol>
          )}
        </div>
      ))}
    </section>
  );
}
