import { useMemo } from 'react';
import { CopyButton } from '../../components/CopyButton';
import { prettyJsonBody, tokenizeJson } from './jsonBody';
import './logs.css';

export function LogBody({ body }: { body: string }) {
  const pretty = useMemo(() => prettyJsonBody(body), [body]);
  const tokens = useMemo(() => (pretty ? tokenizeJson(pretty) : null), [pretty]);
  return (
    <div className="log-body">
      <div className="log-body-toolbar">
        <span className="muted small">{pretty ? 'JSON body' : 'Body'}</span>
        <CopyButton text={pretty ?? body} label="Copy body" />
      </div>
      <pre className={`code-block${pretty ? ' json' : ''}`} tabIndex={0} aria-label="Log body">
        {tokens
          ? tokens.map((token, index) =>
              token.type === 'space' || token.type === 'punctuation' ? (
                token.text
              ) : (
                <span key={index} className={`json-${token.type}`}>
                  {token.text}
                </span>
              ),
            )
          : body || <span className="muted">(empty body)</span>}
      </pre>
    </div>
  );
}
