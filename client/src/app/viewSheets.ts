// The style sheets in the order they take in the page's one sheet, up to
// the last sheet of a view that is loaded later (lazyViews.ts). Without
// this list those views' sheets would come after the base sheet, and their
// rules would win ties that the base sheet and the sheets after them win.
import '../views/cloud/cloud.css';
import '../components/copyButton.css';
import '../components/segmented.css';
import '../components/gettingStarted.css';
import '../components/emptyState.css';
import 'uplot/dist/uPlot.min.css';
import '../views/dashboards/dashboards.css';
import '../components/sidePanel.css';
import '../components/virtualList.css';
import '../filters/filters.css';
import '../views/validation/validation.css';
import '../components/panelHeader.css';
import '../views/logs/logs.css';
import '../views/metrics/metrics.css';
import '../views/metrics/metricList.css';
import '../views/overview/overview.css';
import '../views/traces/genaiFlow.css';
import '../views/traces/spanDetails.css';
import '../views/traces/traceList.css';
import '../views/traces/waterfall.css';
import '../views/traces/traceDetailPanel.css';
import '../views/traces/traces.css';
import '../views/services/services.css';
